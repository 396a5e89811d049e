/*
 * Reads an INI file once into a flat map and answers lookups from that map alone. Load walks the
 * lines, remembering the current section, and stores values under the text keyOf builds; Find
 * builds the same text for a lookup, so both sides must keep using keyOf. Has, Integer and Text
 * rest on Find and differ in what they make of a missing key.
 */
#include "core/profile.h"
#include "core/text.h"

#include <cctype>
#include <cstdint>
#include <fstream>

namespace qv {
namespace {

// A line read by getline holds no line break, so section "a" with key "bc" cannot collide with
// section "ab" and key "c".
std::string keyOf(const std::string &section, const std::string &key)
{
    return Lower(Trim(section)) + '\n' + Lower(Trim(key));
}

} // namespace

Profile Profile::Load(const std::string &path)
{
    Profile p;
    std::ifstream in(path, std::ios::binary);
    std::string line, section;
    bool inSection = false;
    while (std::getline(in, line)) {
        const std::string t = Trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#')
            continue;
        if (t[0] == '[') {
            const size_t close = t.find(']');
            // "[net]" gives close = 4 and a name of 3 characters; without a "]" the rest of the
            // line is the name.
            section = t.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            inSection = true;
            continue;
        }
        const size_t eq = t.find('=');
        if (!inSection || eq == std::string::npos)
            continue;
        std::string value = Trim(t.substr(eq + 1));
        // Trimming came first, so blanks inside the quotes survive. The size test keeps a lone
        // quote from pairing with itself.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        p.values_.emplace(keyOf(section, t.substr(0, eq)), value); // first one wins
    }
    return p;
}

const std::string *Profile::Find(const std::string &section, const std::string &key) const
{
    auto it = values_.find(keyOf(section, key));
    return it == values_.end() ? nullptr : &it->second;
}

bool Profile::Has(const std::string &section, const std::string &key) const
{
    return Find(section, key) != nullptr;
}

int Profile::Integer(const std::string &section, const std::string &key, int fallback) const
{
    // As the system's reader: an empty value is no number; then, in its
    // first 29 characters, a sign, a base prefix (0x, 0o, 0b) and the digits
    // of that base up to the first other character, in 32 bits.
    const std::string *found = Find(section, key);
    if (!found || found->empty())
        return fallback;
    const std::string first = found->substr(0, 29);
    const std::string *v = &first;
    size_t i = 0;
    const bool negative = (*v)[i] == '-';
    if ((*v)[i] == '-' || (*v)[i] == '+')
        ++i;
    unsigned base = 10;
    // "0x1F" moves i to 2, and 1 * 16 + 15 gives 31; "012" has no base prefix and reads as decimal
    // 12.
    if (i + 1 < v->size() && (*v)[i] == '0') {
        const char prefix = static_cast<char>(std::tolower(static_cast<unsigned char>((*v)[i + 1])));
        base = prefix == 'x' ? 16 : prefix == 'o' ? 8 : prefix == 'b' ? 2 : 10;
        if (base != 10)
            i += 2;
    }
    uint32_t n = 0;
    for (; i < v->size(); ++i) {
        const int c = std::tolower(static_cast<unsigned char>((*v)[i]));
        const unsigned digit = std::isdigit(c) ? unsigned(c - '0') : std::isalpha(c) ? unsigned(c - 'a' + 10) : 99;
        if (digit >= base)
            break;
        n = n * base + digit;
    }
    // The arithmetic wraps at 32 bits: "-5" becomes 4294967291 and so -5, while "4294967297"
    // becomes 1.
    return static_cast<int>(negative ? 0u - n : n);
}

std::string Profile::Text(const std::string &section, const std::string &key, size_t maxLength) const
{
    const std::string *v = Find(section, key);
    if (!v)
        return std::string();
    return v->substr(0, maxLength);
}

} // namespace qv
