/*
 * Turns a JSON text into a tree of JsonValue, or into a message with the line where reading
 * stopped. A single position moves forward through the text: value() looks at one character to
 * choose the kind, and object() and array() call it again for what they contain. The first problem
 * stores its reason, and the false result travels up through the callers to Run, which adds the
 * line number. Numbers stay as text, and escapes in texts become UTF-8.
 */
#include "tools/cli/json_read.h"

#include <string>
#include <utility>

namespace qv2cli {
namespace {

// Made for one document and used once: the position and the reason are not reset between runs.
class Reader {
public:
    explicit Reader(const std::string &t) : t_(t) {}

    // The whole text as one document.
    bool Run(JsonValue &out, std::string &error)
    {
        // The outermost value has depth 0. Whatever follows it must be white space, so two
        // documents in a row are refused.
        if (!value(out, 0))
            return fail(error);
        space();
        if (at_ != t_.size()) {
            why_ = "unexpected text after the document";
            return fail(error);
        }
        return true;
    }

private:
    bool fail(std::string &error) const
    {
        size_t line = 1;
        for (size_t i = 0; i < at_ && i < t_.size(); ++i)
            line += t_[i] == '\n';
        error = "line " + std::to_string(line) + ": " + why_;
        return false;
    }
    // Returns false so that a caller can give the reason and leave in one statement. The position
    // stays put, because fail() derives the line from it.
    bool bad(const char *why)
    {
        why_ = why;
        return false;
    }
    void space()
    {
        while (at_ < t_.size() && (t_[at_] == ' ' || t_[at_] == '\t' || t_[at_] == '\n' || t_[at_] == '\r'))
            ++at_;
    }
    bool literal(const char *word)
    {
        // Compares the start only: "nullx" passes here, and the x is refused by whichever function
        // reads next.
        const std::string w = word;
        if (t_.compare(at_, w.size(), w) != 0)
            return bad("unknown value");
        at_ += w.size();
        return true;
    }

    bool value(JsonValue &v, int depth)
    {
        // Every level of nesting is a further call on the stack, so the limit keeps a text of
        // endless "[" from exhausting it.
        if (depth > JsonReader::kMaxDepth)
            return bad("nested too deeply");
        space();
        if (at_ >= t_.size())
            return bad("the document ends where a value should be");
        const char c = t_[at_];
        if (c == '{')
            return object(v, depth);
        if (c == '[')
            return array(v, depth);
        if (c == '"') {
            v.kind = JsonValue::kString;
            return string(v.text);
        }
        if (c == 't' || c == 'f') {
            v.kind = JsonValue::kBool;
            v.text = c == 't' ? "true" : "false";
            return literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') {
            v.kind = JsonValue::kNull;
            return literal("null");
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            const size_t start = at_;
            while (at_ < t_.size() && std::string("+-.eE0123456789").find(t_[at_]) != std::string::npos)
                ++at_;
            v.kind = JsonValue::kNumber;
            // Kept as written, so that 1.50 stays "1.50" and no digits of a long number are lost
            // to rounding.
            v.text = t_.substr(start, at_ - start);
            return true;
        }
        return bad("unknown value");
    }

    bool object(JsonValue &v, int depth)
    {
        v.kind = JsonValue::kObject;
        ++at_;
        space();
        // An empty object is dealt with here, because the loop insists on a member. After a comma
        // it does so too, which is why {"a":1,} is an error.
        if (at_ < t_.size() && t_[at_] == '}') {
            ++at_;
            return true;
        }
        for (;;) {
            space();
            if (at_ >= t_.size() || t_[at_] != '"')
                return bad("a member name in double quotes expected");
            std::string name;
            if (!string(name))
                return false;
            space();
            if (at_ >= t_.size() || t_[at_] != ':')
                return bad("':' expected after a member name");
            ++at_;
            JsonValue member;
            if (!value(member, depth + 1))
                return false;
            // Members keep the order of the document, and a repeated name is stored again, not
            // replaced. They are added to what v holds already, so v should arrive empty.
            v.members.emplace_back(std::move(name), std::move(member));
            space();
            if (at_ < t_.size() && t_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < t_.size() && t_[at_] == '}') {
                ++at_;
                return true;
            }
            return bad("',' or '}' expected");
        }
    }

    bool array(JsonValue &v, int depth)
    {
        v.kind = JsonValue::kArray;
        ++at_;
        space();
        // As with objects, the empty case comes first; in [1,] the loop then finds "]" where a
        // value should be.
        if (at_ < t_.size() && t_[at_] == ']') {
            ++at_;
            return true;
        }
        for (;;) {
            JsonValue item;
            if (!value(item, depth + 1))
                return false;
            v.items.push_back(std::move(item));
            space();
            if (at_ < t_.size() && t_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < t_.size() && t_[at_] == ']') {
                ++at_;
                return true;
            }
            return bad("',' or ']' expected");
        }
    }

    bool hex4(unsigned &code)
    {
        // Checked once for all four digits, so the loop can read without looking for the end of
        // the text.
        if (t_.size() - at_ < 4)
            return bad("\\u needs four hexadecimal digits");
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = t_[at_++];
            // Each digit moves the earlier ones up by four bits: 00E9 builds 0, 0, 0xE, 0xE9.
            code <<= 4;
            if (h >= '0' && h <= '9')
                code |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f')
                code |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                code |= static_cast<unsigned>(h - 'A' + 10);
            else
                return bad("\\u needs four hexadecimal digits");
        }
        return true;
    }

    // Writes a code point in one to four bytes: the first byte tells the length, the others carry
    // six bits each. 0xE9 gives C3 A9. Halves of surrogate pairs must be sorted out before, which
    // string() does.
    static void utf8(unsigned code, std::string &out)
    {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    bool string(std::string &out)
    {
        ++at_; // the opening quote
        out.clear();
        while (at_ < t_.size()) {
            // Unsigned, because the bytes of UTF-8 characters start at 0x80 and would be negative
            // in a signed char, and so fail the control character test below.
            const unsigned char c = static_cast<unsigned char>(t_[at_++]);
            if (c == '"')
                return true;
            if (c < 0x20)
                return bad("a control character inside a text (write it as an escape)");
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            // A backslash as the very last character leaves the loop and is reported as a missing
            // closing quote.
            if (at_ >= t_.size())
                break;
            const char e = t_[at_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned code = 0;
                if (!hex4(code))
                    return false;
                // Characters above 0xFFFF are written as two escapes, so a high half must be
                // followed directly by a low one; either half alone is no character.
                if (code >= 0xD800 && code < 0xDC00) {
                    unsigned low = 0;
                    if (t_.compare(at_, 2, "\\u") != 0)
                        return bad("a lone surrogate in a \\u escape");
                    at_ += 2;
                    if (!hex4(low))
                        return false;
                    if (low < 0xDC00 || low >= 0xE000)
                        return bad("a lone surrogate in a \\u escape");
                    // Each half supplies ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
                    // 0x1F600.
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xDC00 && code < 0xE000) {
                    return bad("a lone surrogate in a \\u escape");
                }
                // A zero character would cut the text short for anyone reading it through c_str().
                if (code == 0)
                    return bad("\\u0000 cannot be part of a text");
                utf8(code, out);
                break;
            }
            default: return bad("unknown escape in a text");
            }
        }
        return bad("a text without its closing quote");
    }

    // A reference, not a copy: the text must outlive the Reader, as it does in Parse.
    const std::string &t_;
    size_t at_ = 0;
    std::string why_;
};

} // namespace

// `error` is written only on failure; `out` may then hold the part read so far, so callers should
// go by the result.
bool JsonReader::Parse(const std::string &text, JsonValue &out, std::string &error)
{
    return Reader(text).Run(out, error);
}

} // namespace qv2cli
