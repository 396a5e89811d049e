// Text helpers of qv2's output, in qv2_cli_core.  Server texts are 8-bit
// Latin-1: every byte is one character; the user's texts (arguments,
// terminal, JSON) are UTF-8.
#ifndef QV2_CLI_TEXT_H
#define QV2_CLI_TEXT_H

#include "qv2_client.h"

#include <cstddef>
#include <string>

namespace qv2cli {

// The body of a JSON string literal for `size` bytes of Latin-1 text,
// appended to `out`.  Bytes >= 0x80 are the characters U+0080..U+00FF, so
// they become \u00XX escapes; a NUL is \u0000.  Each byte is escaped on its
// own, so a long text can be given a piece at a time.
void AppendJsonEscaped(const char *text, size_t size, std::string &out);

// A JSON string literal, or null for a null text; output stays pure ASCII
// whatever the terminal's encoding.
std::string JsonString(const char *text);

std::string JsonString(const std::string &text);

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
std::string DisplayText(const char *text);

// A UTF-8 text (a local file name, a message of qv2's own) as a JSON string
// literal in ASCII: every character beyond it as \uXXXX (a surrogate pair
// above U+FFFF); a byte that is not UTF-8 becomes U+FFFD.
std::string JsonUtf8(const std::string &text);

// The length of the UTF-8 sequence at `text[i]`, or 0 when the bytes there
// are not one (overlong forms, surrogates and values past U+10FFFF are not).
size_t Utf8SequenceAt(const std::string &text, size_t i);

// A text of this machine (a local file name, a line of a file, qv2's own
// message) for one line of a terminal: UTF-8 characters as they are; control
// characters (C0, DEL, and the C1 range U+0080..U+009F, which terminals also
// obey) and bytes that are not UTF-8 as \xNN, one per byte, so that nothing
// shown can move the cursor, change colours or confuse the terminal's decoder.
std::string LocalText(const std::string &text);

// Characters (not bytes) of a UTF-8 text, for column widths.
size_t DisplayWidth(const std::string &utf8);

// The user's UTF-8 text as the server's 8-bit text (ISO 8859-1: each
// character U+0001..U+00FF one byte of its value).  False, with `error`
// saying why, for bytes that are not UTF-8 and for a character beyond U+00FF:
// such a text is refused, never sent garbled.
bool ToWireText(const std::string &utf8, std::string &latin1, std::string &error);

// The server's status flag word (QVJobSummary::status) as the job status
// code that QVGetStatus and QVJobInfo give, by the library's own table.
inline int StatusCodeOfFlags(unsigned long flags)
{
    return QVJobStatusOfFlags(static_cast<unsigned>(flags));
}

// The flag word's decimal text as a number; false for a missing or
// malformed one (not digits only, or beyond 32 bits).
bool ParseStatusFlags(const char *text, unsigned long &flags);

} // namespace qv2cli

#endif
