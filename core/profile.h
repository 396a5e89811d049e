// A reader of INI ("private profile") files with the rules the client
// configuration relies on: sections and keys compared without regard to case,
// values trimmed and unquoted, the first occurrence of a key wins.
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

    // The value's leading decimal digits; `fallback` when the key is missing,
    // 0 when the value does not begin with a digit.
    int Integer(const std::string &section, const std::string &key, int fallback) const;

    // The value cut to `maxLength` characters; empty when the key is missing.
    std::string Text(const std::string &section, const std::string &key, size_t maxLength) const;

private:
    const std::string *Find(const std::string &section, const std::string &key) const;
    std::map<std::string, std::string> values_; // "section\nkey", both lower case
};

} // namespace qv

#endif
