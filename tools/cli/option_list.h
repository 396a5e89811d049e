// A command's options as data, and the parser that reads its part of the
// command line against them (qv2_cli_core).
#ifndef QV2_CLI_OPTION_LIST_H
#define QV2_CLI_OPTION_LIST_H

#include <map>
#include <set>
#include <string>
#include <vector>

namespace qv2cli {

// One option of a command, named without its leading "--".
struct OptionDefinition {
    const char *name;
    bool valued; // "--name VALUE" or "--name=VALUE"; else a flag
};
using OptionList = std::vector<OptionDefinition>;

constexpr OptionDefinition Flag(const char *name)
{
    return {name, false};
}
constexpr OptionDefinition Valued(const char *name)
{
    return {name, true};
}

// The option `name` of `options`, or null.  Every command has the flag "help".
const OptionDefinition *FindOption(const OptionList &options, const std::string &name);

// A command's options and arguments after parsing.
struct Parsed {
    std::map<std::string, std::string> values; // --name VALUE
    std::set<std::string> flags;               // --name
    std::vector<std::string> positional;

    bool Has(const std::string &name) const { return flags.count(name) || values.count(name); }
    const std::string *Value(const std::string &name) const
    {
        auto it = values.find(name);
        return it == values.end() ? nullptr : &it->second;
    }
};

// Parses args against `options`: "--name VALUE", "--name=VALUE", flags,
// "-h" for --help, "--" before arguments only.  On failure returns false
// with `error` set ("unknown option --x", "--to needs a value", ...).
bool ParseOptions(const std::vector<std::string> &args, const OptionList &options, Parsed &out, std::string &error);

// A strict decimal int; false for anything else.
bool ParseInt(const std::string &text, int &value);

} // namespace qv2cli

#endif
