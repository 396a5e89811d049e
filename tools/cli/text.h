// Text helpers of qv2's output.  Header-only so the CLI test can check them
// directly.  Server texts are 8-bit Latin-1: every byte is one character.
#ifndef QV2_CLI_TEXT_H
#define QV2_CLI_TEXT_H

#include <cstdio>
#include <string>

namespace qv2cli {

// A JSON string literal, or null for a null text.  Bytes >= 0x80 are the
// Latin-1 characters U+0080..U+00FF, so they become \u00XX escapes; output
// stays pure ASCII whatever the terminal's encoding.
inline std::string JsonString(const char *text)
{
    if (!text)
        return "null";
    std::string out = "\"";
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        const unsigned c = *p;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c >= 0x7f) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

inline std::string JsonString(const std::string &text) { return JsonString(text.c_str()); }

// One JSON object, fields in the order added.
class JsonObject {
public:
    JsonObject &Text(const char *key, const char *value) { return Raw(key, JsonString(value)); }
    JsonObject &Text(const char *key, const std::string &value) { return Raw(key, JsonString(value)); }
    JsonObject &Int(const char *key, long value) { return Raw(key, std::to_string(value)); }
    JsonObject &Bool(const char *key, bool value) { return Raw(key, value ? "true" : "false"); }
    JsonObject &Raw(const char *key, const std::string &json)
    {
        body_ += (body_.empty() ? "" : ", ") + JsonString(key) + ": " + json;
        return *this;
    }
    std::string Str() const { return "{" + body_ + "}"; }

private:
    std::string body_;
};

// A one-line text for a terminal: Latin-1 turned into UTF-8, control bytes
// shown as \xNN so that a server text cannot break the layout or send
// terminal escape sequences.  A null text shows as "-".
inline std::string DisplayText(const char *text)
{
    if (!text)
        return "-";
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        const unsigned c = *p;
        if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else if (c >= 0x80) {
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Characters (not bytes) of a UTF-8 text, for column widths.
inline size_t DisplayWidth(const std::string &utf8)
{
    size_t n = 0;
    for (unsigned char c : utf8)
        if ((c & 0xc0) != 0x80)
            ++n;
    return n;
}

struct StatusWord {
    int code;
    const char *word;
};

// What a job status code (QVJobInfo::statusCode, QVGetStatus) means.  Codes
// whose meaning the server does not document show as "status N".
inline constexpr StatusWord kStatusWords[] = {
    {0, "queued"},   {1, "done"},    {2, "processing"}, {3, "waiting"},  {4, "waiting"},
    {5, "waiting"},  {6, "waiting"}, {7, "waiting"},    {8, "waiting for approval"},
    {9, "failed"},   {10, "held"},   {11, "paused"},    {12, "stopped"}, {13, "stopped"},
    {14, "cancelled"},
};

inline std::string StatusMeaning(int code)
{
    for (const StatusWord &s : kStatusWords)
        if (s.code == code)
            return s.word;
    return "status " + std::to_string(code);
}

} // namespace qv2cli

#endif
