// The simulator's configuration file: INI-style sections of accounts and jobs.
//
//   ; comment (also "#"); a " ;" after a value starts a comment too
//   [account NAME]
//   salt = TEXT                  ; optional, hashed in front of the password
//   password-sha256 = HEX        ; SHA-256 of salt + password (qv2-sim --hash-password)
//   [job ID]
//   number = 1001                ; integers: number, progress
//   status = 1025                ; flag word, decimal or 0x hex
//   name / owner / creator / workflow / hotfolder / message / time /
//   datetime / process / customer / notes / jdf / comment / output = TEXT
//   jobinfo-xml / jobplan-xml / jobfiles-xml / jobnotes-xml = XML  ; blob types 1..4
//   file = PATH | SIZE | EDITFLAG          ; repeated, SIZE and EDITFLAG optional
//   audit = MODULE | STATUS | START | END  ; repeated
//
// Jobs keep the file's order; that order is their index.  Unknown sections
// and keys are errors, so typing mistakes do not go unnoticed.
#ifndef QV2_SIM_CONFIG_H
#define QV2_SIM_CONFIG_H

#include "tools/sim/store.h"

#include <string>
#include <vector>

namespace qvsim {

struct SimConfig {
    std::vector<Account> accounts;
    std::vector<Job> jobs;
};

// Parses `text`; on failure false and `error` says where ("NAME:LINE: ...").
bool ParseConfig(const std::string &text, const std::string &name, SimConfig *out, std::string *error);
bool LoadConfigFile(const std::string &path, SimConfig *out, std::string *error);

} // namespace qvsim

#endif
