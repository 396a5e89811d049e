// A small JSON reader for qv2's input files (the contacts of "job create"),
// in qv2_cli_core.  Strings come out as UTF-8 (\u escapes included,
// surrogate pairs joined); numbers are kept as their text.  Nesting is
// limited, so a hostile file cannot exhaust the stack.
#ifndef QV2_CLI_JSON_READ_H
#define QV2_CLI_JSON_READ_H

#include <string>
#include <utility>
#include <vector>

namespace qv2cli {

struct JsonValue {
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
    std::string text; // string contents, number text, "true"/"false"
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members; // in file order

    const char *KindName() const
    {
        static const char *const names[] = {"null", "true or false", "a number", "a text", "a list", "an object"};
        return names[kind];
    }
};

struct JsonReader {
    static constexpr int kMaxDepth = 32;

    // Parses the whole text; false with `error` ("line L: ...") otherwise.
    static bool Parse(const std::string &text, JsonValue &out, std::string &error);
};

} // namespace qv2cli

#endif
