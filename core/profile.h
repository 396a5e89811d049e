// A reader of INI ("private profile") files with the rules of the platform's
// GetPrivateProfileStringA and GetPrivateProfileIntA, so that a Windows build
// may read through those two instead and get the same values: sections and
// keys compared without regard to case, values trimmed of blanks and of one
// pair of matching quotes, the first occurrence of a key wins, lines that
// begin with ';' are comments.  What a caller makes of a value (a port, a
// path, a flag) is its own rule on top of Text and Integer.
#ifndef QV2_CORE_PROFILE_H
#define QV2_CORE_PROFILE_H

#include <map>
#include <string>

namespace qv {

class Profile {
public:
    // Reads `path`; a missing or unreadable file is an empty profile.
    static Profile Load(const std::string &path);

    bool Has(const std::string &section, const std::string &key) const;

    // GetPrivateProfileIntA: `fallback` when the key is missing or its value
    // empty; else the value's leading number (a sign, 0x/0o/0b for another
    // base), 0 when it begins with none.
    int Integer(const std::string &section, const std::string &key, int fallback) const;

    // GetPrivateProfileStringA with an empty default into a buffer of
    // maxLength + 1 bytes: the value cut to `maxLength` characters; empty when
    // the key is missing.  Ask for one character more than a value may have
    // to tell a value that fits from one that was cut.
    std::string Text(const std::string &section, const std::string &key, size_t maxLength) const;

private:
    const std::string *Find(const std::string &section, const std::string &key) const;
    std::map<std::string, std::string> values_; // "section\nkey", both lower case
};

} // namespace qv

#endif
