/*
 * Sorts a command's arguments into values, flags and positionals, driven by a table of option
 * definitions. ParseOptions looks up each "--" word with FindOption, and the definition found
 * decides whether a value is consumed. ParseInt stands apart and turns an option's text into a
 * number.
 */
#include "tools/cli/option_list.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace qv2cli {

const OptionDefinition *FindOption(const OptionList &options, const std::string &name)
{
    // Static, since its address is returned and must outlive the call. Other results point into
    // `options` and last only as long as that list is unchanged.
    static const OptionDefinition kHelp = Flag("help");
    if (name == kHelp.name)
        return &kHelp;
    for (const OptionDefinition &option : options)
        if (name == option.name)
            return &option;
    return nullptr;
}

bool ParseOptions(const std::vector<std::string> &args, const OptionList &options, Parsed &out, std::string &error)
{
    bool onlyArguments = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (onlyArguments || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            if (arg == "-h" && !onlyArguments) {
                out.flags.insert("help");
                continue;
            }
            out.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyArguments = true;
            continue;
        }
        std::string name = arg.substr(2);
        std::string value;
        // Only the first '=' splits, so "--to=a=b" gives "to" the value "a=b".
        const size_t eq = name.find('=');
        const bool inlineValue = eq != std::string::npos;
        if (inlineValue) {
            value = name.substr(eq + 1);
            name.erase(eq);
        }
        const OptionDefinition *option = FindOption(options, name);
        if (!option) {
            error = "unknown option --" + name;
            return false;
        }
        if (option->valued) {
            if (!inlineValue) {
                if (i + 1 >= args.size()) {
                    error = "--" + name + " needs a value";
                    return false;
                }
                // The next word is taken whatever it looks like, even one starting with "--".
                value = args[++i];
            }
            if (out.values.count(name)) {
                error = "--" + name + " given twice";
                return false;
            }
            out.values[name] = value;
        } else {
            if (inlineValue) {
                error = "--" + name + " takes no value";
                return false;
            }
            out.flags.insert(name);
        }
    }
    return true;
}

bool ParseInt(const std::string &text, int &value)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    errno = 0;
    char *end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // "12x" stops at 'x' and is refused; `value` is written only on success.
    if (errno || *end || v < INT_MIN || v > INT_MAX)
        return false;
    value = static_cast<int>(v);
    return true;
}

} // namespace qv2cli
