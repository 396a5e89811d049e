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
//                                          ; (no SIZE: that of the file, if it is here)
//   audit = MODULE | STATUS | START | END  ; repeated
//   override = 0 | 1 | 2         ; GetJobOutputFileEx options: default, hold, print
//   webdata = PATH               ; the job's web data file (else generated)
//   [workflow NAME]
//   hotfolder = TEXT             ; the hot folder that feeds it
//   modules = A | B | C          ; named by its generated web data
//   webdata = PATH               ; its web data file (else generated)
//   [hotfolder NAME]
//   project / owner / target / target-message = TEXT
//   enabled = 0 | 1              ; default 1
//   config = PATH                ; its configuration file: configured when set
//   printer = NAME | ENABLED | ADMINISTRATORS | OPERATORS | GUESTS | OVERWRITE
//   [user NAME]                  ; NAME is also the account whose "my" user it is
//   id = N                       ; required, not 0; reassigning to N gives jobs to NAME
//   group-type = N
//   group / team / description / email = TEXT
//   [template-category NAME]
//   template = PATH | PJTF | SIGNATURES | BINDING | CREATOR  ; repeated, CREATOR optional;
//                                ; its name is PATH's last part
//
// Empty texts of the catalogue are left out of the answers.
//
// A PATH (file, output, webdata) that starts with "./" is taken from the
// configuration file's directory, so the example works from any checkout.
//
// Jobs keep the file's order; that order is their index.  Unknown sections
// and keys are errors, so typing mistakes do not go unnoticed.
#ifndef QV2_SIM_CONFIG_H
#define QV2_SIM_CONFIG_H

#include "tools/sim/catalogue_store.h"
#include "tools/sim/store.h"

#include <string>
#include <vector>

namespace qvsim {

struct SimConfig {
    std::vector<Account> accounts;
    std::vector<Job> jobs;
    std::vector<Workflow> workflows;
    Catalogue catalogue;
};

// Parses `text`; on failure false and `error` says where ("NAME:LINE: ...").
// "./" paths are taken from `baseDir` (left alone when it is empty).
bool ParseConfig(const std::string &text, const std::string &name, SimConfig *out, std::string *error,
                 const std::string &baseDir = std::string());
bool LoadConfigFile(const std::string &path, SimConfig *out, std::string *error);

} // namespace qvsim

#endif
