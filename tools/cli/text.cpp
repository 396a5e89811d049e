/*
 * Converts texts between the server's one-byte characters and UTF-8, and escapes them for JSON or
 * a terminal line. AppendJsonEscaped, JsonString and DisplayText take each byte as one Latin-1
 * character, while JsonUtf8, LocalText and ToWireText decode UTF-8, so the wrong choice garbles
 * whatever lies beyond ASCII. The decoders accept the same sequences but answer bad bytes
 * differently: JsonUtf8 replaces them, LocalText escapes them and ToWireText refuses the text. No
 * state is kept between calls.
 */
#include "tools/cli/text.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace qv2cli {

void AppendJsonEscaped(const char *text, size_t size, std::string &out)
{
    // The bytes are read as unsigned: with a signed char, those from 0x80 up would be negative and
    // break the range test and the index into kHex.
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

std::string JsonString(const char *text)
{
    if (!text)
        return "null";
    std::string out = "\"";
    AppendJsonEscaped(text, std::strlen(text), out);
    out += '"';
    return out;
}

std::string JsonString(const std::string &text)
{
    return JsonString(text.c_str());
}

std::string DisplayText(const char *text)
{
    if (!text)
        return "-";
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        const unsigned c = *p;
        // The range 0x80 to 0x9f holds control characters in Latin-1, so it is escaped along with
        // those below 0x20 and DEL.
        if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else if (c >= 0x80) {
            // Two bytes are enough for any value up to 0xff: 0xe9 becomes 0xc3 0xa9.
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string JsonUtf8(const std::string &text)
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
            // JsonString supplies the escapes for quotes, backslashes and control characters; its
            // surrounding quotes are stripped, as this literal has its own.
            out += one.substr(1, one.size() - 2);
            ++i;
            continue;
        }
        // The lead byte tells how many bytes follow. 0xc0 and 0xc1 could only begin overlong
        // forms, and those above 0xf4 only values past U+10FFFF, so they get 0 like a stray
        // continuation byte.
        const int more = c >= 0xc2 && c <= 0xdf ? 1 : c >= 0xe0 && c <= 0xef ? 2 : c >= 0xf0 && c <= 0xf4 ? 3 : 0;
        unsigned long code = more == 1 ? c & 0x1fu : more == 2 ? c & 0x0fu : c & 0x07u;
        // i + more is the index of the last byte, so a sequence cut off by the end of the text is
        // invalid and nothing is read past it.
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
        // After a bad sequence only one byte is skipped, so a valid character right behind it is
        // still found. A three-byte sequence missing its last byte yields two U+FFFD.
        i += valid ? static_cast<size_t>(more) + 1 : 1;
    }
    return out + "\"";
}

// The index must lie inside the text, as the lead byte is read without a check. For the bytes e2
// 82 ac the code grows from 0x2 to 0x82 to 0x20ac, and the result is 3.
size_t Utf8SequenceAt(const std::string &text, size_t i)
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

std::string LocalText(const std::string &text)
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
        // In UTF-8 the C1 controls are 0xc2 followed by 0x80 to 0x9f, hence the look at the second
        // byte; n == 2 guarantees that it exists.
        const bool control =
            c < 0x20 || c == 0x7f || (n == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0);
        if (n == 0 || control) {
            // A control character is escaped in full, so U+009B shows as \xc2\x9b. The escapes are
            // plain ASCII, so passing the result through again changes nothing, which lets Fail
            // take messages with parts already escaped.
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

size_t DisplayWidth(const std::string &utf8)
{
    size_t n = 0;
    // Continuation bytes have the form 10xxxxxx and are skipped, so a two-byte "é" counts once.
    for (unsigned char c : utf8)
        if ((c & 0xc0) != 0x80)
            ++n;
    return n;
}

// On failure latin1 keeps the characters converted so far, so a caller with a secret must wipe it
// even then, as ReadPassword does. On success error is left untouched.
bool ToWireText(const std::string &utf8, std::string &latin1, std::string &error)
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
            // The position counts bytes from 1 and names the start of the bad sequence.
            error = "is not UTF-8 text (byte " + std::to_string(i + 1) + ")";
            return false;
        }
        // This test comes after the validity checks, so the message can quote the whole character:
        // the euro sign is reported as U+20AC. "é", bytes c3 a9, passes as the single byte 0xe9.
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

bool ParseStatusFlags(const char *text, unsigned long &flags)
{
    if (!text || !*text)
        return false;
    flags = 0;
    for (const char *p = text; *p; ++p) {
        // Signs and blanks are refused too, not just letters. By then flags has been overwritten,
        // so its value means something only when the result is true.
        if (*p < '0' || *p > '9')
            return false;
        flags = flags * 10 + static_cast<unsigned long>(*p - '0');
        if (flags > 0xffffffffUL)
            return false;
    }
    return true;
}

} // namespace qv2cli
