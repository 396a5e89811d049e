// Text helpers of qv2's output.  Header-only so the CLI test can check them
// directly.  Server texts are 8-bit Latin-1: every byte is one character; the
// user's texts (arguments, terminal, JSON) are UTF-8.
#ifndef QV2_CLI_TEXT_H
#define QV2_CLI_TEXT_H

#include "qv2_client.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace qv2cli {

// The body of a JSON string literal for `size` bytes of Latin-1 text,
// appended to `out`.  Bytes >= 0x80 are the characters U+0080..U+00FF, so
// they become \u00XX escapes; a NUL is \u0000.  Each byte is escaped on its
// own, so a long text can be given a piece at a time.
inline void AppendJsonEscaped(const char *text, size_t size, std::string &out)
{
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text), *end = p + size; p < end; ++p) {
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
                static const char kHex[] = "0123456789abcdef";
                const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                out.append(escape, sizeof escape);
            } else {
                out += static_cast<char>(c);
            }
        }
    }
}

// A JSON string literal, or null for a null text; output stays pure ASCII
// whatever the terminal's encoding.
inline std::string JsonString(const char *text)
{
    if (!text)
        return "null";
    std::string out = "\"";
    AppendJsonEscaped(text, std::strlen(text), out);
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

// A UTF-8 text (a local file name, a message of qv2's own) as a JSON string
// literal in ASCII: every character beyond it as \uXXXX (a surrogate pair
// above U+FFFF); a byte that is not UTF-8 becomes U+FFFD.
inline std::string JsonUtf8(const std::string &text)
{
    std::string out = "\"";
    auto escape = [&out](unsigned long c) {
        char buf[32];
        if (c > 0xffff) {
            c -= 0x10000;
            std::snprintf(buf, sizeof buf, "\\u%04lx\\u%04lx", 0xd800 + (c >> 10), 0xdc00 + (c & 0x3ff));
        } else {
            std::snprintf(buf, sizeof buf, "\\u%04lx", c);
        }
        out += buf;
    };
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            const std::string one = JsonString(std::string(1, static_cast<char>(c)));
            out += one.substr(1, one.size() - 2);
            ++i;
            continue;
        }
        const int more = c >= 0xc2 && c <= 0xdf ? 1 : c >= 0xe0 && c <= 0xef ? 2 : c >= 0xf0 && c <= 0xf4 ? 3 : 0;
        unsigned long code = more == 1 ? c & 0x1fu : more == 2 ? c & 0x0fu : c & 0x07u;
        bool valid = more > 0 && i + static_cast<size_t>(more) < text.size();
        for (int k = 1; valid && k <= more; ++k) {
            const unsigned char t = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            valid = (t & 0xc0) == 0x80;
            code = code << 6 | (t & 0x3fu);
        }
        if (valid && ((more == 2 && (code < 0x800 || (code >= 0xd800 && code <= 0xdfff))) ||
                      (more == 3 && (code < 0x10000 || code > 0x10ffff))))
            valid = false;
        escape(valid ? code : 0xfffd);
        i += valid ? static_cast<size_t>(more) + 1 : 1;
    }
    return out + "\"";
}

// The length of the UTF-8 sequence at `text[i]`, or 0 when the bytes there
// are not one (overlong forms, surrogates and values past U+10FFFF are not).
inline size_t Utf8SequenceAt(const std::string &text, size_t i)
{
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80)
        return 1;
    const int more = c >= 0xc2 && c <= 0xdf ? 1 : c >= 0xe0 && c <= 0xef ? 2 : c >= 0xf0 && c <= 0xf4 ? 3 : 0;
    if (!more || i + static_cast<size_t>(more) >= text.size())
        return 0;
    unsigned long code = more == 1 ? c & 0x1fu : more == 2 ? c & 0x0fu : c & 0x07u;
    for (int k = 1; k <= more; ++k) {
        const unsigned char t = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
        if ((t & 0xc0) != 0x80)
            return 0;
        code = code << 6 | (t & 0x3fu);
    }
    if ((more == 2 && (code < 0x800 || (code >= 0xd800 && code <= 0xdfff))) ||
        (more == 3 && (code < 0x10000 || code > 0x10ffff)))
        return 0;
    return static_cast<size_t>(more) + 1;
}

// A text of this machine (a local file name, a line of a file, qv2's own
// message) for one line of a terminal: UTF-8 characters as they are; control
// characters (C0, DEL, and the C1 range U+0080..U+009F, which terminals also
// obey) and bytes that are not UTF-8 as \xNN, one per byte, so that nothing
// shown can move the cursor, change colours or confuse the terminal's decoder.
inline std::string LocalText(const std::string &text)
{
    std::string out;
    auto escape = [&out](unsigned char c) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        out += buf;
    };
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t n = Utf8SequenceAt(text, i);
        const bool control =
            c < 0x20 || c == 0x7f || (n == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0);
        if (n == 0 || control) {
            for (size_t k = 0; k < (n ? n : 1); ++k)
                escape(static_cast<unsigned char>(text[i + k]));
            i += n ? n : 1;
            continue;
        }
        out.append(text, i, n);
        i += n;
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

// The user's UTF-8 text as the server's 8-bit text (ISO 8859-1: each
// character U+0001..U+00FF one byte of its value).  False, with `error`
// saying why, for bytes that are not UTF-8 and for a character beyond U+00FF:
// such a text is refused, never sent garbled.
inline bool ToWireText(const std::string &utf8, std::string &latin1, std::string &error)
{
    latin1.clear();
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            latin1 += static_cast<char>(c);
            ++i;
            continue;
        }
        const int more = c >= 0xc2 && c <= 0xdf ? 1 : c >= 0xe0 && c <= 0xef ? 2 : c >= 0xf0 && c <= 0xf4 ? 3 : -1;
        unsigned long code = more == 1 ? c & 0x1fu : more == 2 ? c & 0x0fu : c & 0x07u;
        bool valid = more > 0 && i + static_cast<size_t>(more) < utf8.size();
        for (int k = 1; valid && k <= more; ++k) {
            const unsigned char t = static_cast<unsigned char>(utf8[i + static_cast<size_t>(k)]);
            valid = (t & 0xc0) == 0x80;
            code = code << 6 | (t & 0x3fu);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if (valid && ((more == 2 && (code < 0x800 || (code >= 0xd800 && code <= 0xdfff))) ||
                      (more == 3 && (code < 0x10000 || code > 0x10ffff))))
            valid = false;
        if (!valid) {
            error = "is not UTF-8 text (byte " + std::to_string(i + 1) + ")";
            return false;
        }
        if (code > 0xff) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "U+%04lX", code);
            error = std::string("has the character ") + utf8.substr(i, static_cast<size_t>(more) + 1) + " (" + buf +
                    "), which the server's texts (ISO 8859-1) cannot hold";
            return false;
        }
        latin1 += static_cast<char>(code);
        i += static_cast<size_t>(more) + 1;
    }
    return true;
}

// The server's status flag word (QVJobSummary::status) as the job status
// code that QVGetStatus and QVJobInfo give, by the library's own table.
inline int StatusCodeOfFlags(unsigned long flags) { return QVJobStatusOfFlags(static_cast<unsigned>(flags)); }

// The flag word's decimal text as a number; false for a missing or
// malformed one (not digits only, or beyond 32 bits).
inline bool ParseStatusFlags(const char *text, unsigned long &flags)
{
    if (!text || !*text)
        return false;
    flags = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        flags = flags * 10 + static_cast<unsigned long>(*p - '0');
        if (flags > 0xffffffffUL)
            return false;
    }
    return true;
}

} // namespace qv2cli

#endif
