// qv2, the command-line client, run as a user would run it: against qv2-sim
// on an ephemeral loopback port, with the demo account's password file.
// Also the CLI's text helpers (JSON escaping, terminal texts, status words)
// and its option parser.
#include "tools/cli/option_list.h"
#include "tools/cli/text.h"
#include "qv2_client.h"

#include "loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Checks the qv2 command line from outside: the built program runs as a child process and is
// judged by its exit status, its two outputs and the files it leaves. A CliTest case usually
// starts a Simulator, calls Qv2() or Bare(), which pass through Checked() to RunProgram(), and
// examines the Outcome as plain text or through JsonReader. Expected job data comes from
// example.conf, which ReadConfJobs() parses here by itself. SetUp() resets the environment
// variables and the Secrets() list that cases share, and commands sent to one simulator see the
// changes of those before them. Text helpers and the option parser are called directly, without a
// process.
extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// ---- a small JSON reader, strict enough to catch bad escaping ----------------

struct Json {
    // Says which of the members below holds the value. The parser relies on a freshly made Json:
    // it leaves type alone for null and boolean alone for false, so both defaults are results in
    // their own right.
    enum Type { Null, Bool, Number, String, Array, Object } type = Null;
    bool boolean = false;
    double number = 0;
    std::string text; // String: decoded to bytes, \u00XX as one byte
    std::vector<Json> items;
    // Kept in the order of the text, duplicates included; Get() then returns the first of two
    // equal keys.
    std::vector<std::pair<std::string, Json>> fields;

    // Looks a member up by a linear search and returns null when it is absent, so callers assert
    // on the pointer before they follow it. The pointer leads into fields and is good only while
    // this object lives unchanged.
    const Json *Get(const std::string &key) const
    {
        for (const auto &f : fields)
            if (f.first == key)
                return &f.second;
        return nullptr;
    }
};

// A recursive-descent parser with one cursor, i_, that moves forward through the text.
// ReadDocument() calls Value(), which calls itself for nested values and Str() for texts and keys;
// a false from either is handed up unchanged, so the first error ends the parse. The text is held
// by reference and must outlive the reader.
class JsonReader {
public:
    // `anyCharacter`: \u escapes beyond U+00FF too (qv2's own messages), as UTF-8.
    explicit JsonReader(const std::string &text, bool anyCharacter = false) : t_(text), any_(anyCharacter) {}

    // The whole text as one value; false on any syntax error or trailing text.
    bool ReadDocument(Json &out)
    {
        // A failed parse may leave out half filled; callers look at it after a true result.
        if (!Value(out))
            return false;
        Blanks();
        // Blanks after the value are accepted, such as the line break the CLI prints last, but a
        // second value or stray text leaves i_ short of the end and the document is refused. This
        // is how a test notices extra output beside the JSON.
        return i_ == t_.size();
    }

private:
    void Blanks()
    {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\t' || t_[i_] == '\r'))
            ++i_;
    }
    bool Literal(const char *word)
    {
        const size_t n = std::strlen(word);
        // compare() clips the range at the end of the text, so a cut word such as "tru" is shorter
        // than "true" and does not match. The cursor moves only on a match, which lets Value() try
        // one word after the other from the same place.
        if (t_.compare(i_, n, word) != 0)
            return false;
        i_ += n;
        return true;
    }
    bool Value(Json &out)
    {
        // Bounds the recursion: a value nested 65 deep is refused instead of using up the stack.
        // The early returns leave depth_ raised, which has no effect because a failure ends the
        // whole parse.
        if (++depth_ > 64)
            return false;
        Blanks();
        if (i_ >= t_.size())
            return false;
        bool ok = false;
        const char c = t_[i_];
        if (c == '{') {
            out.type = Json::Object;
            ++i_;
            Blanks();
            if (i_ < t_.size() && t_[i_] == '}') {
                ++i_;
                ok = true;
            } else {
                // Entered once a member is known to be due, so each round must begin with a key.
                // After a comma the loop comes back here and a closing brace is no key, which is
                // why {"a":1,} is refused.
                for (;;) {
                    Blanks();
                    std::string key;
                    Json v;
                    if (!Str(key))
                        break;
                    Blanks();
                    // The tests run left to right: the end of the text is checked first, then the
                    // colon is consumed, and only after it is the value read.
                    if (i_ >= t_.size() || t_[i_++] != ':' || !Value(v))
                        break;
                    out.fields.emplace_back(key, v);
                    Blanks();
                    if (i_ < t_.size() && t_[i_] == ',') {
                        ++i_;
                        continue;
                    }
                    // No comma followed the member, so the next character has to be the closing
                    // brace. It is consumed here, leaving i_ just behind the object.
                    ok = i_ < t_.size() && t_[i_++] == '}';
                    break;
                }
            }
        } else if (c == '[') {
            out.type = Json::Array;
            ++i_;
            Blanks();
            if (i_ < t_.size() && t_[i_] == ']') {
                ++i_;
                ok = true;
            } else {
                for (;;) {
                    Json v;
                    // A closing bracket after a comma arrives here as well. It matches no kind of
                    // value, ends in the number branch with nothing consumed and makes [1,] an
                    // error.
                    if (!Value(v))
                        break;
                    out.items.push_back(v);
                    Blanks();
                    if (i_ < t_.size() && t_[i_] == ',') {
                        ++i_;
                        continue;
                    }
                    ok = i_ < t_.size() && t_[i_++] == ']';
                    break;
                }
            }
        } else if (c == '"') {
            out.type = Json::String;
            ok = Str(out.text);
        } else if (Literal("true")) {
            out.type = Json::Bool;
            out.boolean = ok = true;
        } else if (Literal("false")) {
            out.type = Json::Bool;
            // boolean is left at its default, which is already false.
            ok = true;
        } else if (Literal("null")) {
            // Null is the type a new Json has, so only the success has to be recorded.
            ok = true;
        } else {
            // Takes an optional minus sign, then digits and dots. No exponent is consumed: in 1e5
            // the number ends after the 1 and the rest makes the enclosing parse fail.
            const size_t from = i_;
            if (i_ < t_.size() && t_[i_] == '-')
                ++i_;
            while (i_ < t_.size() && (std::isdigit(static_cast<unsigned char>(t_[i_])) || t_[i_] == '.'))
                ++i_;
            // At least one character must have been taken and the last must be a digit, so a lone
            // "-" and "1." are refused, as is a character that begins no value at all.
            if (i_ > from && std::isdigit(static_cast<unsigned char>(t_[i_ - 1]))) {
                out.type = Json::Number;
                out.number = std::strtod(t_.substr(from, i_ - from).c_str(), nullptr);
                ok = true;
            }
        }
        --depth_;
        return ok;
    }
    // A string; raw control bytes and raw bytes >= 0x80 are refused (the CLI
    // must escape them), \u0000..\u00ff decode to one byte.
    bool Str(std::string &out)
    {
        if (i_ >= t_.size() || t_[i_] != '"')
            return false;
        ++i_;
        while (i_ < t_.size()) {
            // Read as unsigned, because a plain char may be negative for bytes from 0x80 up and
            // the comparisons below would then go wrong.
            const unsigned char c = static_cast<unsigned char>(t_[i_++]);
            if (c == '"')
                return true;
            // The closing quote has been handled above, so what is refused here lies inside the
            // string. A raw line break or a raw 0xe9 makes the text invalid, which turns a missing
            // escape in the CLI into a failed parse.
            if (c < 0x20 || c >= 0x80)
                return false;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (i_ >= t_.size())
                return false;
            const char e = t_[i_++];
            const char *plain = std::strchr("\"\\/bfnrt", e);
            // strchr() also finds the terminating zero of its list, so a zero byte after the
            // backslash yields a non-null pointer. The extra test of e sends it to the branch
            // below, where it is refused for not being a u.
            if (!plain || !e) {
                if (e != 'u' || i_ + 4 > t_.size())
                    return false;
                const std::string hex = t_.substr(i_, 4);
                // Checked by hand because strtol() is more lenient: it would accept a sign,
                // leading blanks or a 0x prefix among the four characters.
                if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                    return false;
                const long cp = std::strtol(hex.c_str(), nullptr, 16);
                // In the default mode a code above U+00FF is an error, since the texts qv2 passes
                // on from the server are Latin-1. The reader for qv2's own messages sets any_ and
                // takes the UTF-8 branches below.
                if (cp > 0xff && !any_)
                    return false; // texts are Latin-1
                // Three UTF-8 bytes from U+0800 on. For U+20AC the parts are 0x2, 0x02 and 0x2c,
                // giving the bytes e2 82 ac.
                if (cp > 0x7ff) {
                    out += static_cast<char>(0xe0 | (cp >> 12));
                    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
                    out += static_cast<char>(0x80 | (cp & 0x3f));
                } else if (cp > 0xff) {
                    // Two UTF-8 bytes for U+0100 to U+07FF; U+0153, for example, becomes c5 93.
                    out += static_cast<char>(0xc0 | (cp >> 6));
                    out += static_cast<char>(0x80 | (cp & 0x3f));
                } else {
                    out += static_cast<char>(cp);
                }
                i_ += 4;
                continue;
            }
            const char decoded[] = {'"', '\\', '/', '\b', '\f', '\n', '\r', '\t'};
            out += decoded[plain - "\"\\/bfnrt"];
        }
        // The text ended before the closing quote.
        return false;
    }

    // A reference, not a copy: a reader made from a temporary string must not be used after that
    // statement.
    const std::string &t_;
    const bool any_;
    size_t i_ = 0;
    int depth_ = 0;
};

// Runs a reader for the length of one call, so the reference it keeps to text cannot outlast the
// argument.
bool ParseJson(const std::string &text, Json &out, bool anyCharacter = false)
{
    return JsonReader(text, anyCharacter).ReadDocument(out);
}

// ---- the text helpers ---------------------------------------------------------------

TEST(CliText, JsonStringEscapesEverythingOutsidePrintableAscii)
{
    // A null pointer becomes the JSON word null and an empty text becomes an empty string, so
    // whoever reads the output can tell a missing text from an empty one.
    EXPECT_EQ(qv2cli::JsonString(static_cast<const char *>(nullptr)), "null");
    EXPECT_EQ(qv2cli::JsonString(""), "\"\"");
    // The quote and the backslash are escaped; the slash, which JSON allows either way, stays as
    // it is.
    EXPECT_EQ(qv2cli::JsonString("a\"b\\c/d"), "\"a\\\"b\\\\c/d\"");
    EXPECT_EQ(qv2cli::JsonString("\n\r\t\b\f"), "\"\\n\\r\\t\\b\\f\"");
    // 0x7f is escaped too, although JSON would allow it raw, so that the output holds nothing but
    // printable ASCII.
    EXPECT_EQ(qv2cli::JsonString("\x01\x1f\x7f"), "\"\\u0001\\u001f\\u007f\"");
    // Latin-1 bytes are characters U+0080..U+00FF, not UTF-8 fragments.
    EXPECT_EQ(qv2cli::JsonString("caf\xe9 \x80\xff"), "\"caf\\u00e9 \\u0080\\u00ff\"");
}

// Sends the byte values 1 to 255 through JsonString() and back through JsonReader. The reader
// refuses raw control bytes and raw bytes from 0x80 up, so the escaping is checked twice: by the
// loop over the literal and by the parse.
TEST(CliText, JsonStringRoundTripsEveryByte)
{
    std::string all;
    for (int c = 1; c < 256; ++c)
        all += static_cast<char>(c);
    const std::string literal = qv2cli::JsonString(all);
    for (unsigned char c : literal)
        EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "raw byte " << int(c) << " in the JSON text";
    Json parsed;
    ASSERT_TRUE(ParseJson(literal, parsed)) << literal;
    ASSERT_EQ(parsed.type, Json::String);
    // Holds only if each escape stands for exactly one byte. Had 0xe9 been treated as part of a
    // UTF-8 sequence, the parsed text would have another length or other bytes.
    EXPECT_EQ(parsed.text, all);
}

TEST(CliText, DisplayTextIsUtf8WithoutControlBytes)
{
    // A missing text is shown as a dash, so that its place in a table is not blank.
    EXPECT_EQ(qv2cli::DisplayText(nullptr), "-");
    EXPECT_EQ(qv2cli::DisplayText("plain"), "plain");
    // The input is Latin-1 and the result UTF-8: the byte e9 becomes the two bytes c3 a9.
    EXPECT_EQ(qv2cli::DisplayText("caf\xe9"), "caf\xc3\xa9");
    EXPECT_EQ(qv2cli::DisplayText("\xff"), "\xc3\xbf");
    // Terminal escapes, line breaks and C1 controls cannot reach the terminal.
    EXPECT_EQ(qv2cli::DisplayText("\x1b[2Jx\ny\x9b"), "\\x1b[2Jx\\x0ay\\x9b");
    // Width counts characters, not bytes. The UTF-8 text has five bytes but takes four columns,
    // and padding by bytes would push table columns out of line.
    EXPECT_EQ(qv2cli::DisplayWidth(qv2cli::DisplayText("caf\xe9")), 4u);
    EXPECT_EQ(qv2cli::DisplayWidth("abc"), 3u);
}

// LocalText() differs from DisplayText() in its input: these texts are expected to be UTF-8
// already. Well-formed characters pass, while control characters and bytes that form no valid
// sequence are shown as \x and two hex digits.
TEST(CliText, LocalTextKeepsUtf8AndEscapesEverythingElse)
{
    // Some literals in the table are written in two pieces, such as "us\xc3" and "er", because a
    // hex escape takes as many hex digits as follow and would swallow the e.
    const struct {
        // std::string rather than const char *, because one case has a zero byte in the middle and
        // a pointer would lose its length.
        std::string in, shown;
    } cases[] = {
        {"plain name.pdf", "plain name.pdf"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"\x1b[31mred\x07", "\\x1b[31mred\\x07"},
        {"a\nb\rc\td\x7f", "a\\x0ab\\x0dc\\x09d\\x7f"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\xc2\x9b"
         "2J \xc2\xa0",
         "\\xc2\\x9b2J \xc2\xa0"}, // C1 CSI escaped, no-break space kept
        {"\xff\xfe", "\\xff\\xfe"},
        {"us\xc3"
         "er",
         "us\\xc3er"},                                // a lead byte without its continuation
        {"\xc0\xaf", "\\xc0\\xaf"},                   // overlong
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},          // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"}, // past U+10FFFF
        {"end\xe2\x82", "end\\xe2\\x82"},             // cut at the end
    };
    for (const auto &c : cases) {
        EXPECT_EQ(qv2cli::LocalText(c.in), c.shown) << c.shown;
        // A backslash in the input is not escaped, so text already shown as \x1b comes out the
        // same and may pass through LocalText() twice. The other side of this is that the output
        // cannot be turned back into the original bytes with certainty.
        EXPECT_EQ(qv2cli::LocalText(c.shown), c.shown) << "escaping twice changes nothing";
    }
}

// Pins how a word of flags is reduced to one status code, and the name the library gives that
// code. Order matters where several flags are set: 0x401 holds both the paused and the processing
// flag and gives 11, paused, while 0x00040004 holds failed and done and gives 9, failed.
TEST(CliText, StatusFlagWordsGiveTheCodesOfTheHeadersTable)
{
    // (flag word, code, name): each flag alone, a word of several flags (the
    // first of the table wins) and a word of none.
    const struct {
        unsigned long flags;
        int code;
        const char *name;
    } kCases[] = {
        {0x00000400, 11, "paused"},
        {0x00000401, 11, "paused"},
        {0x00000001, 2, "processing"},
        {0x00000004, 1, "done"},
        {0x00040000, 9, "failed"},
        {0x00200000, 14, "cancelled"},
        {0x00000040, 8, "waiting for approval"},
        {0x00100000, 10, "held"},
        {0x00002000, 12, "stopped"},
        {0x00004000, 13, "stopped"},
        {0x00000200, 0, "queued"},
        {0x00000000, 0, "queued"},
        {0x20000004, 23, "status 23"},
        {0x00040004, 9, "failed"},
        {0x00010000, 3, "waiting"},
        {0x80000000, 0, "queued"},
    };
    for (const auto &c : kCases) {
        // The code and its name are checked apart, so a failure tells whether the choice of the
        // flag or the library's name for the code is off.
        EXPECT_EQ(qv2cli::StatusCodeOfFlags(c.flags), c.code) << std::hex << c.flags;
        EXPECT_STREQ(QVJobStatusName(qv2cli::StatusCodeOfFlags(c.flags)), c.name) << std::hex << c.flags;
    }
    // Every flag has a name of the library's.
    for (int bit = 0; bit < 32; ++bit)
        EXPECT_STRNE(QVJobStatusName(qv2cli::StatusCodeOfFlags(1ul << bit)), "unknown") << bit;

    // The accepted range ends at 4294967295, the largest 32-bit word; one more is refused rather
    // than wrapped to 0. Blanks, signs and trailing letters are refused as well, so the helper is
    // stricter than strtoul().
    const struct {
        const char *text;
        bool ok;
        unsigned long flags;
    } kWords[] = {{"1025", true, 1025},     {"0", true, 0},    {"4294967295", true, 0xffffffffUL},
                  {"4294967296", false, 0}, {"", false, 0},    {nullptr, false, 0},
                  {"-1", false, 0},         {"12a", false, 0}, {" 1", false, 0}};
    for (const auto &w : kWords) {
        // Compared only for accepted words. For a refused one the test makes no claim about what
        // flags holds.
        unsigned long flags = 0;
        EXPECT_EQ(qv2cli::ParseStatusFlags(w.text, flags), w.ok) << (w.text ? w.text : "(null)");
        if (w.ok)
            EXPECT_EQ(flags, w.flags) << w.text;
    }
}

// ToWireText() goes the opposite way of DisplayText(): UTF-8 from the command line becomes the
// Latin-1 the server takes. What Latin-1 cannot hold and what is not UTF-8 are both refused, with
// different reasons, so that the user learns which of the two happened.
TEST(CliText, UserTextsBecomeTheServersLatin1OrAreRefused)
{
    // (UTF-8 in, Latin-1 out or "" when refused, a word of the reason)
    const struct {
        const char *utf8;
        bool ok;
        const char *latin1;
        const char *why;
    } kCases[] = {
        {"plain", true, "plain", nullptr},
        {"caf\xc3\xa9", true, "caf\xe9", nullptr},
        {"\xc2\x80\xc3\xbf", true, "\x80\xff", nullptr},
        {"", true, "", nullptr},
        {"\xe2\x82\xac", false, nullptr, "U+20AC"},        // the euro sign
        {"a\xf0\x9f\x98\x80", false, nullptr, "U+1F600"},  // beyond the BMP
        {"caf\xe9", false, nullptr, "not UTF-8"},          // Latin-1 given as it is
        {"\xc3", false, nullptr, "not UTF-8"},             // cut short
        {"\xc0\xa9", false, nullptr, "not UTF-8"},         // overlong
        {"\xed\xa0\x80", false, nullptr, "not UTF-8"},     // a surrogate
        {"\xf4\x90\x80\x80", false, nullptr, "not UTF-8"}, // past U+10FFFF
    };
    for (const auto &c : kCases) {
        // Declared inside the loop so that no reason or result of an earlier case can satisfy a
        // later one.
        std::string out, why;
        EXPECT_EQ(qv2cli::ToWireText(c.utf8, out, why), c.ok) << c.utf8;
        if (c.ok)
            EXPECT_EQ(out, c.latin1);
        else
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    // Every Latin-1 character survives the way out and back (DisplayText).
    for (int c = 0xa0; c < 0x100; ++c) {
        // The range starts at 0xa0 because 0x80 to 0x9f are control characters, which
        // DisplayText() shows as escapes and which therefore do not come back. For 0xe9 the way is
        // e9, then c3 a9, then e9 again.
        const std::string latin1(1, static_cast<char>(c));
        std::string back, why;
        ASSERT_TRUE(qv2cli::ToWireText(qv2cli::DisplayText(latin1.c_str()), back, why)) << c;
        EXPECT_EQ(back, latin1);
    }
}

// JsonUtf8() takes UTF-8 where JsonString() takes Latin-1, so c3 a9 is one character here and
// becomes a single escape. A character beyond U+FFFF needs two: U+1F600 less 0x10000 is 0xf600,
// whose upper and lower ten bits give d83d and de00. A byte that is not UTF-8 becomes U+FFFD.
TEST(CliText, JsonUtf8KeepsCharactersAndStaysAscii)
{
    const struct {
        std::string in, out;
    } kCases[] = {
        {"abc", "\"abc\""},
        {"caf\xc3\xa9", "\"caf\\u00e9\""},
        {"\xe2\x82\xac", "\"\\u20ac\""},
        {"\xf0\x9f\x98\x80", "\"\\ud83d\\ude00\""},
        {"bad\xff", "\"bad\\ufffd\""},
        {"q\"\n", "\"q\\\"\\n\""},
    };
    for (const auto &c : kCases)
        EXPECT_EQ(qv2cli::JsonUtf8(c.in), c.out) << c.in;
}

// A command's part of the command line read against its option list.
TEST(CliOptions, ParseOptionsReadsTheFormsOfTheList)
{
    using qv2cli::Flag;
    using qv2cli::Valued;
    // "to" and "set" take a value, "dime" does not. Help is not in the list and is still expected
    // to be recognised, as the cases and the last checks show.
    const qv2cli::OptionList options = {Valued("to"), Flag("dime"), Valued("set")};
    const struct {
        std::vector<std::string> args;
        // Doubles as the expected result: null means the parse must succeed, anything else is the
        // exact message of the failure.
        const char *error; // null: parsed
        std::string to;    // the value of --to, when parsed
        bool dime, help;
        std::vector<std::string> positional;
    } kCases[] = {
        {{"J-1", "--to", "out.pdf", "--dime"}, nullptr, "out.pdf", true, false, {"J-1"}},
        {{"--to=a=b", "J-1"}, nullptr, "a=b", false, false, {"J-1"}},
        {{"--to="}, nullptr, "", false, false, {}},
        {{"-h", "J-1"}, nullptr, "", false, true, {"J-1"}},
        {{"--help"}, nullptr, "", false, true, {}},
        {{"--", "--dime", "-h"}, nullptr, "", false, false, {"--dime", "-h"}},
        {{"-", "-x"}, nullptr, "", false, false, {"-", "-x"}},
        {{"--to"}, "--to needs a value", "", false, false, {}},
        {{"--to", "a", "--to=b"}, "--to given twice", "", false, false, {}},
        {{"--dime=1"}, "--dime takes no value", "", false, false, {}},
        {{"--ex"}, "unknown option --ex", "", false, false, {}},
        {{"--help=yes"}, "--help takes no value", "", false, false, {}},
    };
    for (const auto &c : kCases) {
        // The first argument names the case in a failure message, since the rows have no names of
        // their own.
        SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
        qv2cli::Parsed parsed;
        std::string error;
        ASSERT_EQ(qv2cli::ParseOptions(c.args, options, parsed, error), c.error == nullptr) << error;
        if (c.error) {
            EXPECT_EQ(error, c.error);
            // After a refusal the contents of parsed are not looked at.
            continue;
        }
        // Value() gives null for an option that was not there, and the fallback makes that "". An
        // absent --to and an empty --to= therefore look the same in this table. The case --to=a=b
        // shows that the argument is split at its first equals sign.
        EXPECT_EQ(parsed.Value("to") ? *parsed.Value("to") : "", c.to);
        EXPECT_EQ(parsed.Has("dime"), c.dime);
        EXPECT_EQ(parsed.Has("help"), c.help);
        EXPECT_EQ(parsed.positional, c.positional);
    }
    ASSERT_NE(qv2cli::FindOption(options, "set"), nullptr);
    EXPECT_TRUE(qv2cli::FindOption(options, "set")->valued);
    ASSERT_NE(qv2cli::FindOption(options, "help"), nullptr) << "every command has --help";
    EXPECT_FALSE(qv2cli::FindOption(options, "help")->valued);
    // Option names must match in full: "ex" is not accepted as a beginning of some longer name.
    EXPECT_EQ(qv2cli::FindOption(options, "ex"), nullptr);
}

#if defined(QV2_SIM_PATH) && defined(QV2_CLI_PATH)

// The constants built from this one must stay below it: objects of one source file are initialised
// in the order of their definition, and a path built earlier would start from an empty string.
const std::string kSourceDir = QV2_SOURCE_DIR;
const std::string kConfig = kSourceDir + "/tools/sim/example.conf";
const std::string kPasswordFile = kSourceDir + "/tools/sim/demo-password.txt";

// Gives "" for a file that cannot be opened, just as for an empty one. Tests that depend on the
// difference check Exists() or assert that the expected content is not empty.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string DemoPassword()
{
    std::string first = ReadFile(kPasswordFile);
    // Without a line break find() returns npos and substr() keeps the whole text, so a file of one
    // unfinished line works too.
    first = first.substr(0, first.find('\n'));
    // A file saved with "\r\n" leaves the "\r" at the end of the first line; it is not part of the
    // password.
    if (!first.empty() && first.back() == '\r')
        first.pop_back();
    return first;
}

// A file that is removed when the object goes.
class TempFile {
public:
    explicit TempFile(const std::string &content)
    {
        // An array, not a pointer to a literal, because mkstemp() writes the chosen name over the
        // X characters.
        char name[] = "/tmp/qv2-cli-test-XXXXXX";
        // mkstemp() creates the file readable and writable by its owner alone. Password files made
        // with this class depend on that, since qv2 exits with 78 for one that others may read.
        const int fd = mkstemp(name);
        // An empty path marks a file that could not be made, and the destructor then removes
        // nothing.
        path_ = fd >= 0 ? name : "";
        if (fd >= 0) {
            const ssize_t n = write(fd, content.data(), content.size());
            (void)n;
            close(fd);
        }
    }
    ~TempFile()
    {
        if (!path_.empty())
            unlink(path_.c_str());
    }
    const std::string &Path() const { return path_; }

private:
    std::string path_;
};

// A directory that is removed, with what is in it, when the object goes.
class TempDir {
public:
    TempDir()
    {
        char name[] = "/tmp/qv2-cli-test-dir-XXXXXX";
        // mkdtemp() makes a directory with a name of its own, open to its owner only. On failure
        // the path is empty and the destructor leaves the file system alone.
        path_ = mkdtemp(name) ? name : "";
    }
    ~TempDir()
    {
        if (!path_.empty()) {
            // The overload with an error code does not throw for file system errors, which matters
            // in a destructor: an exception leaving it would end the whole test program.
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    // A copy would hold the same path, and the first of the two to go would delete the directory
    // under the other.
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &Path() const { return path_; }
    // Joins the names and creates nothing, so it also serves for files that are meant to be
    // missing.
    std::string File(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void WriteFile(const std::string &path, const std::string &content)
{
    // Replaces the content of an existing file but leaves its permissions alone. Tests that need a
    // certain mode call chmod() afterwards.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

bool Exists(const std::string &path)
{
    // True for directories as well as files. Opening the file instead would mix up a missing file
    // with one that may not be read.
    return access(path.c_str(), F_OK) == 0;
}

// `size` bytes in which every byte value occurs, in no simple repeating order.
std::string BinaryContent(size_t size, unsigned seed)
{
    std::string out(size, '\0');
    // The low bit is set so that the start value is odd: seed 4 starts from 5, and seed 17 stays
    // 17. The same seed gives the same bytes on every run.
    unsigned x = seed | 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // The first 256 bytes are 0 to 255 in order, which is what puts every value in, provided
        // size is at least 256. Later bytes come from bits 16 to 23 of x, because the lowest bits
        // of such a multiply-and-add sequence repeat after a few steps.
        out[i] = static_cast<char>(i < 256 ? i : (x >> 16) & 0xff);
    }
    return out;
}

// ---- the jobs of example.conf, read as the simulator reads them --------------

struct ConfJob {
    std::string id;
    // A repeated key keeps its last value here, which would lose all but one of a job's "file"
    // lines; files below collects those separately.
    std::map<std::string, std::string> keys; // the last value of each key
    std::vector<std::string> files;          // paths of the "file" lines
};

// The "\r" among the stripped characters makes a configuration with "\r\n" line ends read the same
// as one without.
std::string Trim(const std::string &s)
{
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return "";
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Reads the configuration without the simulator's help, so the tests compare the server's answers
// with the file and not with another answer of the server. The jobs stay in the order of the file,
// which the listing tests rely on when they match rows by position.
std::vector<ConfJob> ReadConfJobs()
{
    std::vector<ConfJob> jobs;
    std::istringstream in(ReadFile(kConfig));
    std::string raw;
    // Tells whether the last section header was that of a job. Settings in other sections are
    // skipped through it, and jobs.back() is used only while it is true.
    bool inJob = false;
    while (std::getline(in, raw)) {
        const std::string l = Trim(raw);
        if (l.empty() || l[0] == ';' || l[0] == '#')
            continue;
        if (l[0] == '[') {
            // Drops the first and last character, the brackets. "[job J-1002]" becomes "job
            // J-1002", the blank is found at 3, the word before it is "job" and the rest, trimmed,
            // is the id.
            const std::string inner = Trim(l.substr(1, l.size() - 2));
            const size_t space = inner.find_first_of(" \t");
            inJob = space != std::string::npos && inner.compare(0, space, "job") == 0;
            if (inJob)
                jobs.push_back({Trim(inner.substr(space)), {}, {}});
            continue;
        }
        const size_t eq = l.find('=');
        if (!inJob || eq == std::string::npos)
            continue;
        std::string value = l.substr(eq + 1);
        // Cuts a comment at the end of a line. The semicolon counts only behind a blank or tab, so
        // "a;b" stays whole and "demo ; night" ends as "demo" once trimmed. The scan starts at 1
        // because it looks back one character.
        for (size_t i = 1; i < value.size(); ++i)
            if (value[i] == ';' && (value[i - 1] == ' ' || value[i - 1] == '\t')) {
                value.erase(i);
                break;
            }
        const std::string key = Trim(l.substr(0, eq));
        value = Trim(value);
        // Filled on every line, "file" lines included, so the last value wins.
        jobs.back().keys[key] = value;
        // A file line may carry more after a bar; the path is the part in front. Without a bar
        // find() gives npos and the whole value is the path.
        if (key == "file")
            jobs.back().files.push_back(Trim(value.substr(0, value.find('|'))));
    }
    return jobs;
}

// ---- running programs -----------------------------------------------------------

struct Outcome {
    // The default stays in place on every path that does not see a normal exit, so a test
    // expecting a certain status also fails when the program could not be started.
    int exitCode = -1; // -1: killed or not started
    bool timedOut = false;
    std::string out, err;
    std::string All() const { return out + err; }
};

// Texts no output may ever contain (the passwords the tests use).
std::vector<std::string> &Secrets()
{
    // Returned by reference so that a test can add its own made-up password. SetUp() replaces the
    // list, which keeps one test's entries out of the next.
    static std::vector<std::string> secrets;
    return secrets;
}

void CheckNoSecret(const Outcome &o, const std::string &what)
{
    // Empty entries are skipped, because find("") succeeds at position 0 and would report a leak
    // in every output. The failure message names the command but does not print the output, which
    // would spread the password further.
    for (const std::string &s : Secrets())
        if (!s.empty())
            EXPECT_EQ(o.All().find(s), std::string::npos) << "a password appears in the output of " << what;
}

// Runs argv with stdin from /dev/null, collecting both outputs, for at most `limit`.
Outcome RunProgram(const std::vector<std::string> &argv, milliseconds limit = milliseconds(20000))
{
    Outcome o;
    int outPipe[2], errPipe[2];
    // Close-on-exec keeps the child from inheriting the original pipe ends; the copies that dup2
    // makes on 1 and 2 do not carry the flag. A read end left open in the child, for instance,
    // would hide from it that nobody reads any more.
    if (pipe2(outPipe, O_CLOEXEC) != 0)
        return o;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return o;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Gives the child an empty input that is not a terminal, so a program that wants to ask for
    // something gets an end of file instead of waiting for the person running the tests.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    std::vector<char *> args;
    // The pointers lead into the strings of argv, which the caller keeps alive for the whole call.
    // The cast is there because the spawn interface takes char * without const.
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn() uses args[0] as a path and does not search PATH, so the program tested is the
    // one that was built. The environment is passed on as it is now, which is how QV2_CONFIG and
    // XDG_CONFIG_HOME set by a test reach qv2.
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its write ends. While one is open, reading never reaches the end
    // of file and the loop below would run until the time limit.
    close(outPipe[1]);
    close(errPipe[1]);
    if (spawned != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        o.err = "spawn failed: " + std::string(std::strerror(spawned));
        return o;
    }
    const auto deadline = Clock::now() + limit;
    // Entry i of fds belongs to entry i of sinks. Both pipes are watched together because a child
    // that fills one of them blocks until it is emptied, and reading them one after the other
    // could then wait forever.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&o.out, &o.err};
    int open = 2;
    while (open > 0) {
        // Worked out again in each round, so that many small outputs cannot stretch the run beyond
        // the limit.
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            o.timedOut = true;
            break;
        }
        if (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // A hang-up is let through as well as data: what is left in the pipe still has to be
            // read, and only a read that returns 0 ends the stream.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll() ignores entries with a negative descriptor, so the finished stream drops
                // out while the other one goes on.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd &f : fds)
        if (f.fd >= 0)
            close(f.fd);
    int status = 0;
    for (;;) {
        // The end of both outputs does not mean that the child has exited, since it may close them
        // earlier. It is asked for without blocking, so that the time limit also covers this last
        // stretch.
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        // A child that is out of time, or cannot be waited for, is killed and then reaped so that
        // no zombie is left. exitCode stays at -1, and Checked() reports the timeout on its own.
        if (r < 0 || o.timedOut || Clock::now() > deadline) {
            o.timedOut = true;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return o;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    // A child ended by a signal has no exit status, so a crash shows as -1 and cannot pass for a
    // failure code that a test expects.
    o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

// The simulator on an ephemeral port, stopped (and reaped) when the object goes.
class Simulator {
public:
    explicit Simulator(const std::vector<std::string> &extra = {}) : log_("")
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // No O_CREAT here: the log file exists already, made by log_. Its sibling for standard
        // error has no owner object, so it is created on opening and removed by the destructor.
        posix_spawn_file_actions_addopen(&actions, 1, log_.Path().c_str(), O_WRONLY | O_TRUNC, 0);
        posix_spawn_file_actions_addopen(&actions, 2, (log_.Path() + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        const std::string sim = QV2_SIM_PATH;
        // Port 0 leaves the choice of a free port to the system, which lets several simulators run
        // at once. WaitForPort() then learns the number from the simulator's first line.
        std::vector<std::string> argv = {sim, "--config", kConfig, "--port", "0"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawn(&pid_, sim.c_str(), &actions, nullptr, args.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The constructor returns once the port is known or the wait has failed. In the second
        // case port_ is still 0, which the fixture's start methods assert on.
        if (pid_ > 0)
            WaitForPort();
    }
    ~Simulator()
    {
        // Must be a real process id. WaitForPort() sets pid_ to -1 after reaping a simulator that
        // ended early, and kill() with -1 would signal every process this user may signal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            const auto deadline = Clock::now() + milliseconds(3000);
            // waitpid() returns 0 while the simulator is still running. It has three seconds to
            // stop by itself and is then killed, and both ways end with it reaped.
            while (waitpid(pid_, &status, WNOHANG) == 0) {
                if (Clock::now() > deadline) {
                    kill(pid_, SIGKILL);
                    waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(milliseconds(10));
            }
        }
        // log_ removes only its own file, when it is destroyed after this body.
        unlink((log_.Path() + ".err").c_str());
    }
    // A copy would stop the same process a second time.
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    int Port() const { return port_; }
    std::string Server() const { return host_ + ":" + std::to_string(port_); }
    // Joins both outputs, for the messages of failed assertions.
    std::string Log() const { return ReadFile(log_.Path()) + ReadFile(log_.Path() + ".err"); }

private:
    // The first line says "qv2-sim listening on HOST:PORT"; waits up to 10 s.
    void WaitForPort()
    {
        const std::string prefix = "qv2-sim listening on ";
        const auto deadline = Clock::now() + milliseconds(10000);
        while (Clock::now() < deadline) {
            // The whole log is read anew in each round. It is judged only when its first line is
            // complete, because a port number caught half written would still look like a number.
            const std::string text = ReadFile(log_.Path());
            const size_t nl = text.find('\n');
            const size_t colon = text.rfind(':', nl);
            if (nl != std::string::npos) {
                if (text.compare(0, prefix.size(), prefix) == 0 && colon != std::string::npos &&
                    colon > prefix.size()) {
                    host_ = text.substr(prefix.size(), colon - prefix.size());
                    port_ = std::atoi(text.c_str() + colon + 1);
                }
                // Reached for any finished first line. If it is not the expected one, port_ stays
                // 0 and the caller fails at once with the log instead of waiting out the ten
                // seconds.
                return;
            }
            int status = 0;
            // A simulator that has already ended will not print a port. It is reaped by this very
            // call, so pid_ has to be cleared for the destructor.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(milliseconds(20));
        }
    }

    TempFile log_;
    pid_t pid_ = -1;
    std::string host_ = "127.0.0.1";
    int port_ = 0;
};

// A loopback port nobody listens on: bound once, then released.
int ClosedPort()
{
    // The socket is bound to port 0 of the loopback address, the port the system picked is read
    // back with getsockname(), and the socket is closed without ever listening. A connection there
    // is refused at once. The result is 0 when any step fails.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

// A program run with a pseudo-terminal of `columns` columns as its standard
// input, output and error: all it wrote there (the terminal turns "\n" into
// "\r\n") and its exit code (-1 when it did not finish within `limit`).
struct TerminalRun {
    int exitCode = -1;
    std::string seen;
};

TerminalRun RunOnTerminal(const std::vector<std::string> &argv, unsigned short columns,
                          milliseconds limit = milliseconds(20000))
{
    TerminalRun run;
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process,
    // and close-on-exec keeps the master end out of the child.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        if (master >= 0)
            close(master);
        return run;
    }
    winsize ws{};
    ws.ws_col = columns;
    ws.ws_row = 24;
    // The size is set before the program starts, so the first time it asks for the width it gets
    // the one the test chose.
    ioctl(master, TIOCSWINSZ, &ws);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        close(master);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // All three standard streams are the same terminal, so seen holds output, error and prompts in
    // the order in which they were written.
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_adddup2(&actions, slave, fd);
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const bool spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // From here on the child alone holds the terminal's slave end, and its exit is what closes it.
    close(slave);
    if (!spawned) {
        close(master);
        return run;
    }
    // Reads at most one buffer, waiting up to waitMs for it, and tells whether something came. A
    // hang-up without data counts as nothing.
    auto drain = [&](int waitMs) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, waitMs) <= 0 || !(p.revents & POLLIN))
            return false;
        char buf[4096];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            return false;
        run.seen.append(buf, static_cast<size_t>(n));
        return true;
    };
    const auto deadline = Clock::now() + limit;
    int status = 0;
    bool exited = false;
    while (Clock::now() < deadline && !exited) {
        // Emptied before each look at the child: a program blocked on a full terminal buffer would
        // never exit.
        drain(50);
        exited = waitpid(pid, &status, WNOHANG) == pid;
    }
    if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    // What is still buffered after the exit; bounded.
    for (int i = 0; i < 200 && drain(10); ++i) {
    }
    close(master);
    // A run that had to be killed keeps -1 even though a status was collected for it.
    if (exited && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    return run;
}

// The ground the command tests share: a private configuration folder, working directories, the
// demo password and, if a test starts one, the simulator. Tests call Qv2() for a command with
// server, user and password file filled in, or Bare() for exactly the arguments given. Both end in
// Checked(), so every run through them is checked for a timeout and for leaked passwords.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        password_ = DemoPassword();
        ASSERT_FALSE(password_.empty()) << "no password in " << kPasswordFile;
        // Assigned, not appended: entries of earlier tests go, and the demo password is looked for
        // in each output from the start.
        Secrets() = {password_};
        // No configuration file of the user running the tests takes part.
        unsetenv("QV2_CONFIG");
        // Points the default place of the configuration at an empty directory made for this test.
        // Runs of qv2 inherit it through the environment.
        setenv("XDG_CONFIG_HOME", noConfig_.Path().c_str(), 1);
    }
    // Also reached when a test leaves early at a failed assertion after setting the variable, so
    // the next one does not start with a foreign configuration.
    void TearDown() override { unsetenv("QV2_CONFIG"); }

    TempDir noConfig_;

    void StartSimulator(const std::vector<std::string> &extra = {})
    {
        sim_ = std::make_unique<Simulator>(extra);
        ASSERT_GT(sim_->Port(), 0) << "qv2-sim did not report a port:\n" << sim_->Log();
    }

    // The simulator with its upload service on 18083, the port of the
    // session's host that the library's DIME add-file exports upload to, and
    // uploads stored in staging_. It listens on a loopback address of this
    // test's own, so that tests doing so run side by side. Callers return
    // when HasFatalFailure().
    void StartUploadSimulator()
    {
        const std::string host = qvtest::LoopbackHostForThisTest(kUploadPort);
        ASSERT_FALSE(host.empty()) << "no loopback address with port " << kUploadPort << " free";
        // The addresses of the test are passed in full, and the staging and output directories are
        // the fixture's own, so a test can look into them afterwards.
        sim_ = std::make_unique<Simulator>(std::vector<std::string>{"--bind", host, "--upload-port",
                                                                    std::to_string(kUploadPort), "--staging",
                                                                    staging_.Path(), "--output", output_.Path()});
        ASSERT_GT(sim_->Port(), 0) << "qv2-sim did not start on " << host << ":\n" << sim_->Log();
        // Checks that the reported address is the requested one. rfind() with position 0 looks at
        // the beginning alone, which makes it a test for a prefix.
        ASSERT_EQ(sim_->Server().rfind(host + ":", 0), 0u) << sim_->Server();
    }

    // The simulator with known staging and output directories, on ephemeral ports only.
    void StartFileSimulator() { StartSimulator({"--staging", staging_.Path(), "--output", output_.Path()}); }

    // The files of a job, as `job files --json` lists them.
    std::vector<std::string> JobFilePaths(const std::string &id)
    {
        // The order of the server's list is kept, since callers compare positions. These checks
        // are non-fatal, because a fatal one would need a method that returns nothing.
        const Outcome o = Qv2({"--json", "job", "files", id});
        EXPECT_EQ(o.exitCode, 0) << o.All();
        const Json j = ParsedOutput(o);
        std::vector<std::string> paths;
        for (const Json &f : j.items)
            paths.push_back(f.Get("path") ? f.Get("path")->text : "?");
        return paths;
    }

    static constexpr int kUploadPort = 18083;
    // Declared before sim_, and members are destroyed in reverse order: the simulator is stopped
    // first and its directories are deleted after it. With the order swapped it could still write
    // into a directory being removed.
    TempDir staging_, output_, scratch_;

    // qv2 with the global options for the simulator and the demo account.
    Outcome Qv2(const std::vector<std::string> &args, const std::string &passwordFile = "",
                const std::string &server = "")
    {
        // An empty passwordFile or server means the default. Without an explicit server the
        // simulator must have been started, because sim_ is followed here; tests that pass an
        // address need none. The command's own arguments come after the global options.
        std::vector<std::string> argv = {
            QV2_CLI_PATH, "--server",        server.empty() ? sim_->Server() : server,           "--user",
            "demo",       "--password-file", passwordFile.empty() ? kPasswordFile : passwordFile};
        argv.insert(argv.end(), args.begin(), args.end());
        return Checked(argv);
    }

    // qv2 with exactly these arguments.
    Outcome Bare(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {QV2_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return Checked(argv);
    }

    // Parses standard output alone, so a message on standard error does not disturb it. When the
    // text is not JSON the failure is recorded and a null value goes back, on which Get() returns
    // a null pointer.
    Json ParsedOutput(const Outcome &o)
    {
        Json j;
        EXPECT_TRUE(ParseJson(o.out, j)) << "not JSON:\n" << o.out;
        return j;
    }

    // The status code and activity `job status --json` reports.
    void JobStatus(const std::string &id, int &code, bool &active)
    {
        // The results travel through references because the fatal assertions need a method without
        // a return value. When one of them fails, code and active keep what the caller put in, so
        // callers start them with values that fail their own checks.
        const Outcome o = Qv2({"--json", "job", "status", id});
        ASSERT_EQ(o.exitCode, 0) << o.All();
        const Json j = ParsedOutput(o);
        ASSERT_EQ(j.type, Json::Object) << o.out;
        ASSERT_TRUE(j.Get("statusCode") && j.Get("active")) << o.out;
        EXPECT_EQ(j.Get("jobId")->text, id);
        code = static_cast<int>(j.Get("statusCode")->number);
        active = j.Get("active")->boolean;
    }

    std::string password_;
    std::unique_ptr<Simulator> sim_;

private:
    Outcome Checked(const std::vector<std::string> &argv)
    {
        Outcome o = RunProgram(argv);
        std::string what;
        // Starts at 1 to leave out the path of the program.
        for (size_t i = 1; i < argv.size(); ++i)
            what += argv[i] + " ";
        // Non-fatal, so that the output of a run that hung is still searched for passwords.
        EXPECT_FALSE(o.timedOut) << "qv2 " << what << "did not finish in time";
        CheckNoSecret(o, what);
        return o;
    }
};

TEST_F(CliTest, LoginSucceedsAndReportsEachStep)
{
    StartSimulator();
    const Outcome o = Qv2({"login"});
    EXPECT_EQ(o.exitCode, 0) << o.All();
    // The complete output, so that any additional line is noticed too.
    EXPECT_EQ(o.out, "logged in to " + sim_->Server() + " over http as demo and out again\n");
    // Each step's result under --verbose.
    const Outcome v = Qv2({"login", "-v"});
    EXPECT_EQ(v.exitCode, 0) << v.All();
    EXPECT_NE(v.out.find(sim_->Server()), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("login as demo: QV_OK"), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("close: QV_OK"), std::string::npos) << v.out;

    const Outcome j = Qv2({"--json", "login"});
    EXPECT_EQ(j.exitCode, 0) << j.All();
    const Json parsed = ParsedOutput(j);
    ASSERT_EQ(parsed.type, Json::Object);
    // Asserted before use, since a missing member is a null pointer.
    ASSERT_TRUE(parsed.Get("login") && parsed.Get("close"));
    EXPECT_EQ(parsed.Get("login")->text, "QV_OK");
    EXPECT_EQ(parsed.Get("close")->text, "QV_OK");
}

TEST_F(CliTest, WrongPasswordFailsWithLoginError)
{
    StartSimulator();
    const std::string wrong = "not-" + password_ + "-" + std::to_string(getpid());
    // Has to happen before the first run, because CheckNoSecret() looks only for what is in the
    // list at that time. This password is wrong on purpose, but qv2 must not print it either.
    Secrets().push_back(wrong);
    TempFile file(wrong + "\n");
    const Outcome o = Qv2({"login"}, file.Path());
    // The same status 9 is expected below for another command, so a script can tell a refused
    // login whatever it asked for. Standard output stays empty.
    EXPECT_EQ(o.exitCode, 9) << o.All();
    EXPECT_NE(o.err.find("qv2: login failed: QV_ERR_LOGIN (the server refused the login)"), std::string::npos)
        << o.All();
    EXPECT_EQ(o.out, "");

    // Any command stops at the login, with the same result.
    const Outcome jobs = Qv2({"jobs"}, file.Path());
    EXPECT_EQ(jobs.exitCode, 9) << jobs.All();
    EXPECT_NE(jobs.err.find("QV_ERR_LOGIN"), std::string::npos) << jobs.All();
}

TEST_F(CliTest, PasswordFileLineEndingIsNotPartOfThePassword)
{
    StartSimulator();
    // Only the first line counts, without its "\r\n"; the second line is there to show that it is
    // ignored.
    TempFile crlf(password_ + "\r\nsecond line\n");
    const Outcome o = Qv2({"login"}, crlf.Path());
    EXPECT_EQ(o.exitCode, 0) << o.All();
    // The other extreme: no line break at all.
    TempFile bare(password_);
    EXPECT_EQ(Qv2({"login"}, bare.Path()).exitCode, 0);
}

TEST_F(CliTest, UnreachableServerIsACallFailure)
{
    const int port = ClosedPort();
    ASSERT_GT(port, 0);
    // The address is given explicitly, so that Qv2() does not ask a simulator that was never
    // started.
    const Outcome o = Qv2({"login"}, "", "127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(o.exitCode, 2) << o.All();
    EXPECT_NE(o.err.find("QV_ERR_CALL"), std::string::npos) << o.All();
    // The line with the system's reason is printed beside the one with the result name, and the
    // user needs it to know what went wrong.
    EXPECT_NE(o.err.find("qv2: connect 127.0.0.1:" + std::to_string(port) + ": Connection refused\n"),
              std::string::npos)
        << o.All();
}

TEST_F(CliTest, AServerFaultIsShownAsTheServerSaidIt)
{
    StartSimulator();
    const Outcome o = Qv2({"job", "info", "NO-SUCH-JOB"});
    EXPECT_NE(o.exitCode, 0) << o.All();
    EXPECT_NE(o.err.find("qv2: server fault: no such job"), std::string::npos) << o.All();
}

TEST_F(CliTest, JobsJsonListsTheConfiguredJobs)
{
    // The expected list comes from the configuration file itself, so changing a job there does not
    // call for a change here.
    const std::vector<ConfJob> conf = ReadConfJobs();
    ASSERT_FALSE(conf.empty()) << "no jobs in " << kConfig;
    StartSimulator();
    // A window of 1000 rows is meant to hold the whole list. Were it cut, the comparison of the
    // sizes below would show it.
    const Outcome o = Qv2({"--json", "jobs", "--count", "1000"});
    ASSERT_EQ(o.exitCode, 0) << o.All();
    const Json list = ParsedOutput(o);
    ASSERT_EQ(list.type, Json::Array) << o.out;
    ASSERT_EQ(list.items.size(), conf.size()) << o.out;
    for (size_t i = 0; i < conf.size(); ++i) {
        const Json &job = list.items[i];
        ASSERT_EQ(job.type, Json::Object);
        const Json *id = job.Get("jobId");
        ASSERT_TRUE(id && id->type == Json::String) << o.out;
        EXPECT_EQ(id->text, conf[i].id);
        // Each member must be present even where its value is null; the two comparisons that
        // follow are made only when it is a text.
        for (const char *key : {"index", "hotFolder", "progress", "status", "message"})
            EXPECT_TRUE(job.Get(key)) << key << " missing in " << o.out;
        EXPECT_EQ(job.Get("index")->number, static_cast<double>(i));
        auto hot = conf[i].keys.find("hotfolder");
        if (hot != conf[i].keys.end() && job.Get("hotFolder")->type == Json::String)
            EXPECT_EQ(job.Get("hotFolder")->text, hot->second);
        auto message = conf[i].keys.find("message");
        if (message != conf[i].keys.end() && job.Get("message")->type == Json::String)
            EXPECT_EQ(job.Get("message")->text, message->second);
    }

    // Paging: --start and --count select a window of the same list.
    if (conf.size() >= 2) {
        // Rows are counted from 0, so a start of 1 with a count of 1 yields exactly the second
        // configured job.
        const Outcome page = Qv2({"--json", "jobs", "--all", "--start", "1", "--count", "1"});
        ASSERT_EQ(page.exitCode, 0) << page.All();
        const Json one = ParsedOutput(page);
        ASSERT_EQ(one.items.size(), 1u) << page.out;
        EXPECT_EQ(one.items[0].Get("jobId")->text, conf[1].id);
    }
}

TEST_F(CliTest, JobsTableHasTheHeaderAndEveryJob)
{
    const std::vector<ConfJob> conf = ReadConfJobs();
    StartSimulator();
    const Outcome o = Qv2({"jobs"});
    ASSERT_EQ(o.exitCode, 0) << o.All();
    std::istringstream lines(o.out);
    std::string header;
    std::getline(lines, header);
    size_t at = 0;
    for (const char *column : {"#", "JOB ID", "HOT FOLDER", "PROGRESS", "STATUS", "MESSAGE"}) {
        // The search starts where the previous heading was found, so headings in the wrong order
        // fail as well as missing ones. After a miss the position stays, which lets the remaining
        // headings still be checked.
        const size_t found = header.find(column, at);
        EXPECT_NE(found, std::string::npos) << column << " missing or out of order: " << header;
        at = found == std::string::npos ? at : found;
    }
    // One line per job, each naming it in the JOB ID column's place.
    const size_t idColumn = header.find("JOB ID");
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);)
        rows.push_back(line);
    // Rows and jobs must match in number, which excludes a summary line or an empty one after the
    // table.
    ASSERT_EQ(rows.size(), conf.size()) << o.out;
    for (size_t i = 0; i < conf.size(); ++i)
        EXPECT_EQ(rows[i].compare(idColumn, conf[i].id.size(), conf[i].id), 0) << rows[i];
}

TEST_F(CliTest, JobsModesSelectTheirLists)
{
    const std::vector<ConfJob> conf = ReadConfJobs();
    StartSimulator();
    // Returns the ids in the order of the output, so that comparing two lists compares their order
    // too.
    auto ids = [&](const std::vector<std::string> &args) {
        std::vector<std::string> argv = {"--json", "jobs"};
        argv.insert(argv.end(), args.begin(), args.end());
        const Outcome o = Qv2(argv);
        EXPECT_EQ(o.exitCode, 0) << o.All();
        const Json list = ParsedOutput(o);
        EXPECT_EQ(list.type, Json::Array) << o.out;
        std::vector<std::string> out;
        for (const Json &job : list.items)
            out.push_back(job.Get("jobId") ? job.Get("jobId")->text : "?");
        return out;
    };
    const std::vector<std::string> all = ids({"--all"});
    const std::vector<std::string> tracker = ids({"--tracker"});
    const std::vector<std::string> log = ids({"--log"});
    ASSERT_EQ(all.size(), conf.size());
    EXPECT_EQ(ids({}), all) << "--all is the default";

    // The tracker holds the active jobs, the log the others: together all, apart nothing in common.
    ASSERT_FALSE(tracker.empty());
    ASSERT_FALSE(log.empty());
    std::vector<std::string> both = tracker;
    // Both lists are joined and sorted before the comparison with the full one. A job in both
    // would occur twice and one in neither would be absent, so equality proves that they split the
    // whole without overlap.
    both.insert(both.end(), log.begin(), log.end());
    std::sort(both.begin(), both.end());
    std::vector<std::string> sortedAll = all;
    std::sort(sortedAll.begin(), sortedAll.end());
    EXPECT_EQ(both, sortedAll);
    for (const std::string &id : tracker) {
        int code = -1;
        // Starts with the opposite of what is expected, so a status that could not be read does
        // not pass.
        bool active = false;
        JobStatus(id, code, active);
        EXPECT_TRUE(active) << id << " is on the tracker";
    }
    for (const std::string &id : log) {
        int code = -1;
        bool active = true;
        JobStatus(id, code, active);
        EXPECT_FALSE(active) << id << " is in the log";
    }

    // A hot folder narrows the tracker to its own jobs.
    std::map<std::string, std::string> folderOf;
    for (const ConfJob &job : conf)
        folderOf[job.id] = job.keys.count("hotfolder") ? job.keys.at("hotfolder") : "";
    // Taken from a job on the tracker, which guarantees that the filtered list has at least one
    // entry.
    const std::string folder = folderOf[tracker.front()];
    const std::vector<std::string> inFolder = ids({"--tracker", "--hotfolder", folder});
    ASSERT_FALSE(inFolder.empty());
    size_t expected = 0;
    // The comparison adds 0 or 1, counting the tracker's jobs in that folder. The size and the
    // folder of each listed job are then checked separately.
    for (const std::string &id : tracker)
        expected += folderOf[id] == folder;
    EXPECT_EQ(inFolder.size(), expected);
    for (const std::string &id : inFolder)
        EXPECT_EQ(folderOf[id], folder) << id;

    // The user's own jobs are the demo account's.
    const std::vector<std::string> mine = ids({"--mine"});
    ASSERT_FALSE(mine.empty());
    for (const std::string &id : mine) {
        const auto job = std::find_if(conf.begin(), conf.end(), [&](const ConfJob &j) { return j.id == id; });
        ASSERT_NE(job, conf.end()) << id;
        EXPECT_EQ(job->keys.at("owner"), "demo") << id;
    }
}

TEST_F(CliTest, JobsRejectsConflictingOptionsBeforeLoggingIn)
{
    // No simulator: a usage error must not even try the server.
    const std::string nowhere = "127.0.0.1:" + std::to_string(ClosedPort());
    // A command that tried to connect would end with 2, as for the unreachable server. A 64
    // therefore also proves that the arguments were judged before the login.
    EXPECT_EQ(Qv2({"jobs", "--tracker", "--log"}, "", nowhere).exitCode, 64);
    EXPECT_EQ(Qv2({"jobs", "--all", "--hotfolder", "x"}, "", nowhere).exitCode, 64);
    EXPECT_EQ(Qv2({"jobs", "--count", "ten"}, "", nowhere).exitCode, 64);
    EXPECT_EQ(Qv2({"jobs", "--count", "0"}, "", nowhere).exitCode, 64);
    EXPECT_EQ(Qv2({"jobs", "--bogus"}, "", nowhere).exitCode, 64);
    EXPECT_EQ(Qv2({"job", "detail", "J", "--type", "nonsense"}, "", nowhere).exitCode, 64);
    EXPECT_EQ(Qv2({"job", "pause"}, "", nowhere).exitCode, 64);
    EXPECT_EQ(Qv2({"job", "pause", "a", "b"}, "", nowhere).exitCode, 64);
    EXPECT_EQ(Qv2({"job", "resubmit", "J"}, "", nowhere).exitCode, 64);
    EXPECT_EQ(Qv2({"job", "comment", "J"}, "", nowhere).exitCode, 64) << "there is no job comment";
}

TEST_F(CliTest, PauseShowsPausedAndResumeClearsIt)
{
    StartSimulator();
    // The first job that is active and not paused yet.
    std::string id;
    for (const ConfJob &job : ReadConfJobs()) {
        int code = -1;
        bool active = false;
        // Asks the simulator rather than the file, since status and activity are what the server
        // makes of the configuration.
        JobStatus(job.id, code, active);
        if (active && code != 11) {
            id = job.id;
            break;
        }
    }
    ASSERT_FALSE(id.empty()) << "example.conf has no active, unpaused job";

    const Outcome pause = Qv2({"job", "pause", id});
    ASSERT_EQ(pause.exitCode, 0) << pause.All();
    // The text claims no more than that the request was answered. Whether the job is really paused
    // is found out by the separate status calls that follow.
    EXPECT_EQ(pause.out, "pause " + id + ": request sent, server answered\n");

    int code = -1;
    bool active = false;
    JobStatus(id, code, active);
    EXPECT_EQ(code, 11);
    EXPECT_TRUE(active);
    const Outcome text = Qv2({"job", "status", id});
    EXPECT_EQ(text.exitCode, 0) << text.All();
    EXPECT_NE(text.out.find("status: 11 (paused)"), std::string::npos) << text.out;

    // job info agrees with job status.
    const Outcome info = Qv2({"--json", "job", "info", id});
    ASSERT_EQ(info.exitCode, 0) << info.All();
    const Json j = ParsedOutput(info);
    ASSERT_TRUE(j.Get("statusCode") && j.Get("status") && j.Get("jobId"));
    EXPECT_EQ(j.Get("statusCode")->number, 11);
    EXPECT_EQ(j.Get("status")->text, "paused");
    EXPECT_EQ(j.Get("jobId")->text, id);

    const Outcome resume = Qv2({"--json", "job", "resume", id});
    ASSERT_EQ(resume.exitCode, 0) << resume.All();
    const Json r = ParsedOutput(resume);
    ASSERT_TRUE(r.Get("result"));
    EXPECT_EQ(r.Get("result")->text, "QV_OK");
    JobStatus(id, code, active);
    // The test asks only that the job is no longer paused and still active; which code it returns
    // to depends on its configuration.
    EXPECT_NE(code, 11);
    EXPECT_TRUE(active);
}

TEST_F(CliTest, JobInfoShowsTheConfiguredFields)
{
    const std::vector<ConfJob> conf = ReadConfJobs();
    ASSERT_FALSE(conf.empty());
    StartSimulator();
    const ConfJob &job = conf.front();
    const Outcome o = Qv2({"--json", "job", "info", job.id});
    ASSERT_EQ(o.exitCode, 0) << o.All();
    const Json j = ParsedOutput(o);
    ASSERT_EQ(j.type, Json::Object) << o.out;
    // Pairs of the key in example.conf and the member in the JSON. The member has to exist even if
    // the job does not set the key.
    const std::pair<const char *, const char *> fields[] = {
        {"name", "jobName"},    {"owner", "owner"},       {"workflow", "workflow"}, {"hotfolder", "hotFolder"},
        {"message", "message"}, {"customer", "customer"}, {"process", "process"},
    };
    for (const auto &f : fields) {
        auto it = job.keys.find(f.first);
        const Json *v = j.Get(f.second);
        ASSERT_TRUE(v) << f.second << " missing: " << o.out;
        // At most the first 259 characters of the configured text are expected back, so a longer
        // entry in the file does not fail the test.
        if (it != job.keys.end())
            EXPECT_EQ(v->text, it->second.substr(0, 259)) << f.second;
    }
    auto number = job.keys.find("number");
    if (number != job.keys.end())
        EXPECT_EQ(j.Get("jobNumber")->number, std::atof(number->second.c_str()));
    ASSERT_TRUE(j.Get("active") && j.Get("active")->type == Json::Bool);

    const Outcome text = Qv2({"job", "info", job.id});
    EXPECT_EQ(text.exitCode, 0) << text.All();
    for (const char *label : {"job id:", "status:", "active:", "progress:", "hot folder:"})
        EXPECT_NE(text.out.find(label), std::string::npos) << label << " missing:\n" << text.out;
}

TEST_F(CliTest, UnknownJobFails)
{
    StartSimulator();
    const std::string id = "no-such-job-" + std::to_string(getpid());
    const Outcome info = Qv2({"job", "info", id});
    EXPECT_NE(info.exitCode, 0) << info.All();
    // A run that was killed gives -1, which is also not 0, hence the lower bound. The upper bound
    // keeps the result apart from the codes from 64 up, which qv2 uses for wrong arguments and
    // unusable local files.
    EXPECT_GT(info.exitCode, 0);
    EXPECT_LT(info.exitCode, 64);
    EXPECT_NE(info.err.find("job info " + id + " failed: QV_ERR_"), std::string::npos) << info.All();
    EXPECT_EQ(info.out, "");

    const Outcome status = Qv2({"job", "status", id});
    EXPECT_NE(status.exitCode, 0) << status.All();
}

// A confirmation says no more than the library knows.  Where the library
// reads the server's result, an unknown job fails as the server answered;
// where it does not, the confirmation says only that the request was sent
// and answered, for a job the simulator does not know as for one it does.
TEST_F(CliTest, ConfirmationsSayWhatTheServersAnswerTells)
{
    StartSimulator();
    const std::string id = "no-such-job-" + std::to_string(getpid());
    const std::string answered = ": request sent, server answered\n";
    // The file has to exist: --set is checked on this host first, and a missing file would end
    // with 66 before the server was asked.
    TempFile xml("<x/>");
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string out;    // all of standard output
        std::string errHas; // in standard error ("" for anything)
    } kCases[] = {
        // the server's result is not read: sent and answered, exit 0
        {{"job", "pause", id}, 0, "pause " + id + answered, ""},
        {{"job", "cancel", id}, 0, "cancel " + id + answered, ""},
        {{"job", "resume", id}, 0, "resume " + id + answered, ""},
        {{"job", "interact", id}, 0, "interact " + id + answered, ""},
        {{"job", "delete", id}, 0, "delete " + id + answered, ""},
        {{"job", "approve", id}, 0, "approve " + id + answered, ""},
        {{"job", "execute", id}, 0, "execute " + id + answered, ""},
        {{"job", "resubmit", id, "--user", "1"}, 0, "resubmit " + id + answered, ""},
        {{"job", "reassign", id, "--user", "2"}, 0, "reassign " + id + " to user 2" + answered, ""},
        {{"job", "detail", id, "--type", "jobinfo", "--set", xml.Path()}, 0, "set the jobinfo of " + id + answered, ""},
        {{"job", "webdata", id, "--set", xml.Path()}, 0, "set the webdata of " + id + answered, ""},
        {{"hotfolder", "enable", id}, 0, "enable " + id + answered, ""},
        // the server's result is read: the simulator's "not done" fails
        {{"job", "close", id}, 1, "", "qv2: close " + id + " failed: QV_ERR_FAILED"},
        {{"job", "notes", id, "--set", xml.Path()}, 1, "", "qv2: set notes " + id + " failed: QV_ERR_FAILED"},
        {{"job", "ticket", id, "--set", xml.Path()}, 1, "", "qv2: set ticket " + id + " failed: QV_ERR_FAILED"},
        {{"job", "attach-workflow", id, "Offset CMYK"}, 1, "", "qv2: job attach-workflow " + id + " failed"},
        {{"job", "add-file", id, "/srv/in/a.pdf"}, 1, "", "qv2: job add-file " + id + " failed"},
        // and for a job it knows, the confirmed change is said as done
        {{"job", "close", "J-1003"}, 0, "closed J-1003\n", ""},
    };
    for (const auto &c : kCases) {
        std::string what;
        for (const std::string &a : c.args)
            what += a + " ";
        SCOPED_TRACE(what);
        // The rows run in order against one simulator. Those with the unknown id change nothing in
        // the configured jobs, so the last row still finds J-1003 open to be closed.
        const Outcome o = Qv2(c.args);
        EXPECT_EQ(o.exitCode, c.exitCode) << o.All();
        EXPECT_EQ(o.out, c.out);
        // find("") gives 0, so a row with an empty text accepts whatever is on standard error.
        EXPECT_NE(o.err.find(c.errHas), std::string::npos) << o.err;
    }
}

TEST_F(CliTest, NotesRoundTripThroughSetAndGet)
{
    const std::vector<ConfJob> conf = ReadConfJobs();
    ASSERT_FALSE(conf.empty());
    StartSimulator();
    const std::string id = conf.front().id;
    // Quotes, a backslash, a tab and Latin-1 letters must survive the wire and the JSON escaping.
    const std::string notes = "<notes><note>say \"hi\" \\ tab\there caf\xe9 \xff</note></notes>";
    TempFile file(notes);
    const Outcome set = Qv2({"job", "notes", id, "--set", file.Path()});
    ASSERT_EQ(set.exitCode, 0) << set.All();

    const Outcome raw = Qv2({"job", "notes", id});
    ASSERT_EQ(raw.exitCode, 0) << raw.All();
    // The notes come out byte for byte, with one line break added because they do not end in one.
    EXPECT_EQ(raw.out, notes + "\n");

    const Outcome json = Qv2({"--json", "job", "notes", id});
    ASSERT_EQ(json.exitCode, 0) << json.All();
    const Json j = ParsedOutput(json);
    ASSERT_TRUE(j.Get("notes")) << json.out;
    EXPECT_EQ(j.Get("notes")->text, notes);

    EXPECT_EQ(Qv2({"job", "notes", id, "--set", "/nonexistent/notes.xml"}).exitCode, 66);
}

TEST_F(CliTest, FilesListTheConfiguredPaths)
{
    const std::vector<ConfJob> conf = ReadConfJobs();
    const ConfJob *withFiles = nullptr;
    // The loop runs to the end, but the second condition lets the first job with files win. The
    // pointer stays good because conf is not changed afterwards.
    for (const ConfJob &job : conf)
        if (!job.files.empty() && !withFiles)
            withFiles = &job;
    if (!withFiles)
        GTEST_SKIP() << "no job of example.conf has files";
    StartSimulator();
    const Outcome o = Qv2({"--json", "job", "files", withFiles->id});
    ASSERT_EQ(o.exitCode, 0) << o.All();
    const Json j = ParsedOutput(o);
    ASSERT_EQ(j.type, Json::Array) << o.out;
    ASSERT_EQ(j.items.size(), withFiles->files.size()) << o.out;
    for (size_t i = 0; i < j.items.size(); ++i) {
        ASSERT_TRUE(j.items[i].Get("path"));
        // Compared up to 261 characters, so a longer configured path is expected back cut to that
        // length.
        EXPECT_EQ(j.items[i].Get("path")->text, withFiles->files[i].substr(0, 261));
    }
}

TEST_F(CliTest, HelpForTheProgramAndACommand)
{
    // Run without server, user or password, which shows that help needs none of them.
    const Outcome program = Bare({"--help"});
    EXPECT_EQ(program.exitCode, 0) << program.All();
    for (const char *text : {"usage: qv2", "--password-file", "login", "jobs", "job pause", "job files", "Exit status"})
        EXPECT_NE(program.out.find(text), std::string::npos) << text << " missing:\n" << program.out;

    const Outcome command = Bare({"job", "pause", "--help"});
    EXPECT_EQ(command.exitCode, 0) << command.All();
    EXPECT_NE(command.out.find("usage: qv2 [global options] job pause ID"), std::string::npos) << command.out;

    const Outcome viaHelp = Bare({"help", "jobs"});
    EXPECT_EQ(viaHelp.exitCode, 0) << viaHelp.All();
    EXPECT_NE(viaHelp.out.find("--hotfolder"), std::string::npos) << viaHelp.out;
    // Both ways of asking for a command's help must print the same text.
    EXPECT_EQ(Bare({"help", "job", "pause"}).out, command.out);

    // A missing command, an unknown one and a group without its command are all errors of usage
    // and share one status.
    EXPECT_EQ(Bare({}).exitCode, 64);
    EXPECT_EQ(Bare({"nonsense"}).exitCode, 64);
    EXPECT_EQ(Bare({"job"}).exitCode, 64);
    EXPECT_EQ(Bare({"help", "nonsense"}).exitCode, 64);
}

TEST_F(CliTest, PasswordIsNeverTakenFromTheCommandLine)
{
    // Standard input is not a terminal here: no file means no password.
    const Outcome none = Bare({"--server", "127.0.0.1:" + std::to_string(ClosedPort()), "--user", "demo", "login"});
    EXPECT_EQ(none.exitCode, 64) << none.All();
    EXPECT_NE(none.err.find("--password-file"), std::string::npos) << none.All();

    const std::string typed = "typed-on-the-command-line-" + std::to_string(getpid());
    // Registered before the two runs below, because the message about the unknown option must not
    // repeat what was typed after it, in either of the two ways to write it.
    Secrets().push_back(typed);
    EXPECT_EQ(Bare({"--user", "demo", "--password", typed, "login"}).exitCode, 64);
    EXPECT_EQ(Bare({"--user", "demo", "--password=" + typed, "login"}).exitCode, 64);

    // A password file that cannot be read has a status of its own, apart from the 64 for giving
    // none.
    const Outcome missing = Bare({"--user", "demo", "--password-file", "/nonexistent/pw", "login"});
    EXPECT_EQ(missing.exitCode, 66) << missing.All();
}

TEST_F(CliTest, PromptsOnATerminalWithoutEcho)
{
    StartSimulator();
    // Built here and not with RunOnTerminal(), because the test must type an answer while the
    // program runs and needs the slave end afterwards to look at the terminal's settings.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slavePath = ptsname(master);
    const int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_adddup2(&actions, slave, fd);
    const std::string server = sim_->Server();
    const std::vector<std::string> argv = {QV2_CLI_PATH, "--server", server, "--user", "demo", "login"};
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    std::string seen;
    bool answered = false;
    const auto deadline = Clock::now() + milliseconds(15000);
    int status = 0;
    bool exited = false;
    while (Clock::now() < deadline && !exited) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
            char buf[512];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n > 0)
                seen.append(buf, static_cast<size_t>(n));
        }
        // Answered once, and only after the prompt was seen. Sent earlier, the password would
        // reach the terminal while its echo is still on and show up in seen.
        if (!answered && seen.find("Password for demo: ") != std::string::npos) {
            const std::string line = password_ + "\n";
            // Writing to the master end is the same as typing on the keyboard of this terminal.
            EXPECT_EQ(write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
            answered = true;
        }
        exited = waitpid(pid, &status, WNOHANG) == pid;
    }
    if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    // What is still buffered after the exit.
    for (int i = 0; i < 20; ++i) {
        // Output written just before the exit may still wait in the terminal, so it is read before
        // the text is judged. The rounds are limited in number and time.
        pollfd p{master, POLLIN, 0};
        char buf[512];
        if (poll(&p, 1, 10) <= 0)
            break;
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            break;
        seen.append(buf, static_cast<size_t>(n));
    }
    ASSERT_TRUE(exited) << "qv2 did not finish: " << seen;
    EXPECT_TRUE(answered) << seen;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
    EXPECT_NE(seen.find("logged in to " + sim_->Server() + " over http as demo"), std::string::npos) << seen;
    // seen holds whatever the terminal displayed, including an echo of the typed line, so this
    // proves that the echo was off during the answer.
    EXPECT_EQ(seen.find(password_), std::string::npos) << "the password was echoed";
    // The terminal gets its echo back.
    termios after{};
    // The settings belong to the terminal and not to the process, so they can be read after qv2
    // has gone, through the slave end that was kept open for this.
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_TRUE(after.c_lflag & ECHO);
    close(slave);
    close(master);
}

// ---- file transfer --------------------------------------------------------------

const std::string kSampleInput = kSourceDir + "/tools/sim/sample/poster-a1.txt";
// The web data the "Offset CMYK" workflow is configured with; WorkflowDataWritesAFile compares the
// download with it byte for byte.
const std::string kSampleWebData = kSourceDir + "/tools/sim/sample/offset-webdata.xml";

TEST_F(CliTest, AddFileWithoutUploadAppearsInJobFiles)
{
    StartSimulator();
    const std::string id = "J-1002";
    // Taken first, because the job has files from its configuration and the test expects the new
    // ones behind them.
    const std::vector<std::string> before = JobFilePaths(id);
    const std::string serverPath = "/srv/in/added-" + std::to_string(getpid()) + ".pdf";
    // Nothing exists under this path on this host. The command succeeds all the same, since
    // without --upload the path is only passed on.
    const Outcome add = Qv2({"job", "add-file", id, serverPath, "--type", "executable"});
    ASSERT_EQ(add.exitCode, 0) << add.All();
    EXPECT_EQ(add.out, "added " + serverPath + " to " + id + "\n");

    // With --name and in JSON: the path is sent as it is, not opened here.
    const std::string second = "/srv/in/second-" + std::to_string(getpid()) + ".pdf";
    const Outcome named = Qv2({"--json", "job", "add-file", id, second, "--name", "shown.pdf", "--type", "none"});
    ASSERT_EQ(named.exitCode, 0) << named.All();
    const Json j = ParsedOutput(named);
    ASSERT_TRUE(j.Get("result") && j.Get("type") && j.Get("upload") && j.Get("name")) << named.out;
    EXPECT_EQ(j.Get("result")->text, "QV_OK");
    EXPECT_EQ(j.Get("type")->text, "none");
    EXPECT_FALSE(j.Get("upload")->boolean);
    EXPECT_EQ(j.Get("name")->text, "shown.pdf");

    // Equality with the old list plus both paths shows that they were appended in this order and
    // that nothing else changed.
    std::vector<std::string> expected = before;
    expected.push_back(serverPath);
    expected.push_back(second);
    EXPECT_EQ(JobFilePaths(id), expected);

    // An unknown job is the server's refusal, not a success.
    const Outcome unknown = Qv2({"job", "add-file", "no-such-job", serverPath});
    EXPECT_EQ(unknown.exitCode, 1) << unknown.All();
    EXPECT_NE(unknown.err.find("job add-file no-such-job failed: QV_ERR_FAILED"), std::string::npos) << unknown.All();
}

TEST_F(CliTest, AddFileUploadStoresTheSourceBytes)
{
    StartUploadSimulator();
    // A fatal assertion inside StartUploadSimulator() leaves only that method, so the test has to
    // stop here by itself.
    if (HasFatalFailure())
        return;
    const std::string id = "J-1002";
    // More than a MiB of every byte value: no text mode or cut can hide in it.
    const std::string content = BinaryContent(1536 * 1024 + 7, 17);
    // The blank in the name has to survive the way to the server and into the staging directory.
    const std::string source = scratch_.File("upload source.bin");
    WriteFile(source, content);
    const size_t filesBefore = JobFilePaths(id).size();

    const Outcome up = Qv2({"job", "add-file", id, source, "--upload"});
    ASSERT_EQ(up.exitCode, 0) << up.All() << sim_->Log();
    EXPECT_EQ(up.err, "") << "no progress bar and no note off a terminal";
    const std::string stored = staging_.File(id + "/upload source.bin");
    ASSERT_TRUE(Exists(stored)) << "not in the staging directory:\n" << sim_->Log();
    // Compared inside EXPECT_TRUE so that a difference does not print a megabyte and a half of
    // binary data.
    EXPECT_TRUE(ReadFile(stored) == content) << "the stored bytes differ from the source";

    // The job lists the server's copy, which is the staged file.
    const std::vector<std::string> files = JobFilePaths(id);
    ASSERT_EQ(files.size(), filesBefore + 1);
    std::error_code ec;
    // equivalent() asks whether both paths lead to the same file, so a different spelling of the
    // directory does not matter.
    EXPECT_TRUE(std::filesystem::equivalent(files.back(), stored, ec)) << files.back() << " vs " << stored;

    // Under another name the file travels and is stored as that name.
    const Outcome named = Qv2({"job", "add-file", id, source, "--upload", "--name", "renamed.bin"});
    ASSERT_EQ(named.exitCode, 0) << named.All();
    const std::string renamed = staging_.File(id + "/renamed.bin");
    ASSERT_TRUE(Exists(renamed)) << sim_->Log();
    EXPECT_TRUE(ReadFile(renamed) == content);
    EXPECT_EQ(JobFilePaths(id).size(), filesBefore + 2);

    // On a terminal the upload draws its bar, finished at 100 %.
    const TerminalRun tty =
        RunOnTerminal({QV2_CLI_PATH, "--server", sim_->Server(), "--user", "demo", "--password-file", kPasswordFile,
                       "job", "add-file", id, source, "--upload", "--name", "tty.bin"},
                      80);
    ASSERT_EQ(tty.exitCode, 0) << tty.seen;
    // Each drawing of the bar begins with a carriage return, so the last match is its final state.
    // The text from there to the line break is what stays visible to the user.
    const size_t last = tty.seen.rfind("\rupload tty.bin");
    ASSERT_NE(last, std::string::npos) << tty.seen;
    const std::string finalLine = tty.seen.substr(last + 1, tty.seen.find('\n', last) - last - 1);
    EXPECT_NE(finalLine.find("100%"), std::string::npos) << finalLine;
    EXPECT_TRUE(ReadFile(staging_.File(id + "/tty.bin")) == content);
}

TEST_F(CliTest, AddFileUploadOfAnUnreadableFileSendsNothing)
{
    StartUploadSimulator();
    if (HasFatalFailure())
        return;
    const size_t filesBefore = JobFilePaths("J-1002").size();
    const Outcome missing = Qv2({"job", "add-file", "J-1002", scratch_.File("missing.bin"), "--upload"});
    EXPECT_EQ(missing.exitCode, 66) << missing.All();
    // A directory can be named and even opened, but it is no file to send, and it gets the same
    // status as a missing one.
    const Outcome dir = Qv2({"job", "add-file", "J-1002", scratch_.Path(), "--upload"});
    EXPECT_EQ(dir.exitCode, 66) << dir.All();
    EXPECT_EQ(JobFilePaths("J-1002").size(), filesBefore);
    // Empty directories may exist below the staging directory; a regular file would mean that
    // something was transferred.
    for (const auto &e : std::filesystem::recursive_directory_iterator(staging_.Path()))
        EXPECT_FALSE(e.is_regular_file()) << e.path() << " reached the staging directory";
}

TEST_F(CliTest, OutputDimeWritesTheOutputBytes)
{
    StartFileSimulator();
    // J-1003's first input file is the sample on this host: processing copies it as the output.
    const std::string id = "J-1003";
    // The output the job is configured with is not on this host. Processing has to come first,
    // because it creates the file that the download then fetches.
    const Outcome process = Qv2({"job", "process", id});
    ASSERT_EQ(process.exitCode, 0) << process.All();

    const std::string to = scratch_.File("output.txt");
    const Outcome dime = Qv2({"job", "output", id, "--to", to, "--dime"});
    ASSERT_EQ(dime.exitCode, 0) << dime.All();
    const std::string expected = ReadFile(kSampleInput);
    // Guards the comparison below: ReadFile() gives "" for missing files, and two missing files
    // would otherwise count as equal.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(ReadFile(to), expected);
    EXPECT_NE(dime.out.find("(" + std::to_string(expected.size()) + " bytes)"), std::string::npos) << dime.out;
    EXPECT_EQ(dime.out.find("override"), std::string::npos) << "only --ex shows the override: " << dime.out;
    EXPECT_EQ(dime.err, "");

    // Downloading again replaces the file.
    WriteFile(to, "stale");
    ASSERT_EQ(Qv2({"job", "output", id, "--to", to, "--dime"}).exitCode, 0);
    EXPECT_EQ(ReadFile(to), expected);
}

TEST_F(CliTest, OutputPathCopyAndOverride)
{
    StartFileSimulator();
    const std::string id = "J-1006"; // configured with the override "hold"
    ASSERT_EQ(Qv2({"job", "process", id}).exitCode, 0);

    // Without --to: the server's path, which lies in the simulator's output directory.
    const Outcome path = Qv2({"job", "output", id});
    ASSERT_EQ(path.exitCode, 0) << path.All();
    // The plain form prints the path and a line break and nothing else, so what is left after
    // removing the break can be opened directly.
    std::string serverPath = path.out;
    ASSERT_FALSE(serverPath.empty());
    ASSERT_EQ(serverPath.back(), '\n');
    serverPath.pop_back();
    // Compares the beginning of the path with the output directory, which shows that the file was
    // made for this run.
    EXPECT_EQ(serverPath.compare(0, output_.Path().size(), output_.Path()), 0) << serverPath;
    const std::string made = ReadFile(serverPath);
    ASSERT_FALSE(made.empty()) << serverPath;
    const Outcome json = Qv2({"--json", "job", "output", id});
    ASSERT_EQ(json.exitCode, 0) << json.All();
    const Json pj = ParsedOutput(json);
    ASSERT_TRUE(pj.Get("path")) << json.out;
    EXPECT_EQ(pj.Get("path")->text, serverPath);

    // --to alone copies the file the server names, with the override.
    const std::string copy = scratch_.File("copy.out");
    const Outcome copied = Qv2({"job", "output", id, "--to", copy});
    ASSERT_EQ(copied.exitCode, 0) << copied.All();
    EXPECT_EQ(ReadFile(copy), made);
    EXPECT_NE(copied.out.find("override: 1 (hold)"), std::string::npos) << copied.out;

    // --dime --ex downloads and shows the override too.
    const std::string dimeEx = scratch_.File("dime-ex.out");
    const Outcome ex = Qv2({"--json", "job", "output", id, "--to", dimeEx, "--dime", "--ex"});
    ASSERT_EQ(ex.exitCode, 0) << ex.All();
    EXPECT_EQ(ReadFile(dimeEx), made);
    const Json ej = ParsedOutput(ex);
    ASSERT_TRUE(ej.Get("override") && ej.Get("overrideMeaning") && ej.Get("bytes")) << ex.out;
    // The number and its meaning are separate members, so a script need not take the text apart.
    EXPECT_EQ(ej.Get("override")->number, 1);
    EXPECT_EQ(ej.Get("overrideMeaning")->text, "hold");
    EXPECT_EQ(ej.Get("bytes")->number, static_cast<double>(made.size()));
}

TEST_F(CliTest, OutputCopyIsNeverMoreOpenThanTheServersFile)
{
    StartFileSimulator();
    const std::string id = "J-1006";
    ASSERT_EQ(Qv2({"job", "process", id}).exitCode, 0);
    const Outcome path = Qv2({"job", "output", id});
    ASSERT_EQ(path.exitCode, 0) << path.All();
    const std::string serverPath = path.out.substr(0, path.out.find('\n'));
    // Makes the server's file stricter than a usual new file, so that a copy made with default
    // permissions would be noticed.
    ASSERT_EQ(chmod(serverPath.c_str(), 0600), 0) << serverPath;
    auto modeOf = [](const std::string &file) {
        struct stat st {};
        // For a file that cannot be examined the result has bits outside 0777, so it cannot equal
        // any of the expected modes.
        return stat(file.c_str(), &st) == 0 ? st.st_mode & 0777 : 07777;
    };
    const mode_t mask = umask(022); // qv2 inherits it
    const std::string copy = scratch_.File("copy.out"), fetched = scratch_.File("fetched.out");
    const Outcome copied = Qv2({"job", "output", id, "--to", copy});
    // A download is a new file of this host: it takes the umask alone.
    const Outcome downloaded = Qv2({"job", "output", id, "--to", fetched, "--dime"});
    // Restored before the assertions, since a fatal one would leave the test with the changed mask
    // still in force for those after it.
    umask(mask);
    ASSERT_EQ(copied.exitCode, 0) << copied.All();
    ASSERT_EQ(downloaded.exitCode, 0) << downloaded.All();
    EXPECT_EQ(modeOf(copy), 0600u);
    // A new file usually asks for 0666, and the mask 022 leaves 0644 of that. The copy above keeps
    // the 0600 of its source under the same mask.
    EXPECT_EQ(modeOf(fetched), 0644u);
}

TEST_F(CliTest, OutputThatCannotBeFetchedLeavesTheDestinationAlone)
{
    StartFileSimulator();
    // Before processing, J-1003's configured output is not on this host.
    const std::string to = scratch_.File("kept.txt");
    // The destination exists beforehand, so opening it for writing too early would be seen as lost
    // content.
    WriteFile(to, "keep me");
    const Outcome dime = Qv2({"job", "output", "J-1003", "--to", to, "--dime"});
    EXPECT_NE(dime.exitCode, 0) << dime.All();
    // Below 64 means that the failure came from the library's result and not from the arguments.
    EXPECT_LT(dime.exitCode, 64) << dime.All();
    EXPECT_NE(dime.err.find("job output J-1003 failed"), std::string::npos) << dime.All();
    EXPECT_EQ(ReadFile(to), "keep me");

    const std::string fresh = scratch_.File("never.txt");
    // With a destination that does not exist yet, no file may appear, neither through the download
    // nor through the copy that follows.
    EXPECT_NE(Qv2({"job", "output", "J-1003", "--to", fresh, "--dime", "--ex"}).exitCode, 0);
    EXPECT_NE(Qv2({"job", "output", "J-1003", "--to", fresh}).exitCode, 0);
    EXPECT_FALSE(Exists(fresh));
    // Nothing else was left behind in the directory either (no temporaries).
    size_t entries = 0;
    for (const auto &e : std::filesystem::directory_iterator(scratch_.Path())) {
        (void)e;
        ++entries;
    }
    // The one entry is kept.txt.
    EXPECT_EQ(entries, 1u);
}

TEST_F(CliTest, WorkflowDataWritesAFile)
{
    StartSimulator();
    // "Offset CMYK" has a web data file of its own; "Digital proof" a generated one.
    const std::string offset = scratch_.File("offset.xml");
    const Outcome o = Qv2({"workflow", "data", "Offset CMYK", "--to", offset});
    ASSERT_EQ(o.exitCode, 0) << o.All();
    EXPECT_EQ(ReadFile(offset), ReadFile(kSampleWebData));

    const std::string digital = scratch_.File("digital.xml");
    const Outcome d = Qv2({"--json", "workflow", "data", "Digital proof", "--to", digital});
    ASSERT_EQ(d.exitCode, 0) << d.All();
    const std::string text = ReadFile(digital);
    EXPECT_NE(text.find("Digital proof"), std::string::npos) << text;
    const Json j = ParsedOutput(d);
    ASSERT_TRUE(j.Get("workflow") && j.Get("bytes")) << d.out;
    EXPECT_EQ(j.Get("workflow")->text, "Digital proof");
    EXPECT_EQ(j.Get("bytes")->number, static_cast<double>(text.size()));

    const std::string none = scratch_.File("none.xml");
    EXPECT_NE(Qv2({"workflow", "data", "No such workflow", "--to", none}).exitCode, 0);
    // The destination must not even be created when the server does not know the workflow.
    EXPECT_FALSE(Exists(none));
}

TEST_F(CliTest, WebDataRoundTripsThroughSetAndGet)
{
    StartSimulator();
    const std::string id = "J-1002";
    // Set from a path the server opens (it shares this host), then read back.
    const std::string plain = "<WebData note=\"set by path\">caf\xe9 \x01</WebData>\n";
    const std::string source = scratch_.File("webdata.xml");
    // The content has a Latin-1 letter and a control byte, so a conversion on the way would show
    // in the comparison.
    WriteFile(source, plain);
    const Outcome set = Qv2({"job", "webdata", id, "--set", source});
    ASSERT_EQ(set.exitCode, 0) << set.All();
    EXPECT_EQ(set.out, "set the webdata of " + id + ": request sent, server answered\n");
    const std::string back = scratch_.File("back.xml");
    const Outcome to = Qv2({"job", "webdata", id, "--to", back});
    ASSERT_EQ(to.exitCode, 0) << to.All();
    EXPECT_EQ(ReadFile(back), plain);
    // Without --to it is printed as it came.
    const Outcome shown = Qv2({"job", "webdata", id});
    ASSERT_EQ(shown.exitCode, 0) << shown.All();
    // This text ends in a line break already and none is added, while the duplicate test below
    // prints one behind data that has none.
    EXPECT_EQ(shown.out, plain);

    // Uploaded: the server's copy is used, so changing the local file afterwards does not matter.
    const std::string uploaded = BinaryContent(70000, 5);
    const std::string local = scratch_.File("upload.xml");
    WriteFile(local, uploaded);
    const Outcome up = Qv2({"job", "webdata", id, "--set", local, "--upload"});
    ASSERT_EQ(up.exitCode, 0) << up.All();
    // Overwritten before the data is fetched again. If the server had kept only the path, the
    // changed text would come back.
    WriteFile(local, "changed here");
    const std::string again = scratch_.File("again.xml");
    ASSERT_EQ(Qv2({"job", "webdata", id, "--to", again}).exitCode, 0);
    EXPECT_TRUE(ReadFile(again) == uploaded) << "the uploaded web data did not come back";

    // A path that is not here is refused before anything is sent.
    EXPECT_EQ(Qv2({"job", "webdata", id, "--set", scratch_.File("missing.xml")}).exitCode, 66);
    EXPECT_EQ(Qv2({"job", "webdata", id, "--set", scratch_.File("missing.xml"), "--upload"}).exitCode, 66);
}

TEST_F(CliTest, AttachWorkflowChangesTheHotFolder)
{
    StartSimulator();
    const std::string id = "J-1003";
    // Asks the server again at each call, so the values before and after the change come from
    // separate runs.
    auto info = [&]() {
        const Outcome o = Qv2({"--json", "job", "info", id});
        EXPECT_EQ(o.exitCode, 0) << o.All();
        return ParsedOutput(o);
    };
    const Json before = info();
    ASSERT_TRUE(before.Get("hotFolder") && before.Get("workflow"));
    // Makes sure that the starting point differs from the folder expected later; without it a
    // command that does nothing could pass.
    ASSERT_EQ(before.Get("hotFolder")->text, "HF-Digital") << "example.conf changed";

    const Outcome attach = Qv2({"job", "attach-workflow", id, "Offset CMYK"});
    ASSERT_EQ(attach.exitCode, 0) << attach.All();
    EXPECT_EQ(attach.out, "attached the workflow Offset CMYK to " + id + "\n");
    const Json after = info();
    // Only the workflow was named, yet the hot folder changes with it to the one belonging to that
    // workflow.
    EXPECT_EQ(after.Get("hotFolder")->text, "HF-Offset");
    EXPECT_EQ(after.Get("workflow")->text, "Offset CMYK");

    const Outcome unknown = Qv2({"job", "attach-workflow", id, "No such workflow"});
    EXPECT_EQ(unknown.exitCode, 1) << unknown.All();
    // The refused request must leave the earlier assignment in place.
    EXPECT_EQ(info().Get("hotFolder")->text, "HF-Offset");
}

TEST_F(CliTest, ProgressBarNeverDrawnOffATerminal)
{
    StartSimulator();
    // A few MiB, so that the library reports more than once.
    const std::string big = scratch_.File("big.bin");
    WriteFile(big, BinaryContent(5 * 1024 * 1024, 3));
    ASSERT_EQ(Qv2({"job", "webdata", "J-1002", "--set", big}).exitCode, 0);
    const std::string to = scratch_.File("big.out");
    const Outcome o = Qv2({"job", "webdata", "J-1002", "--to", to});
    ASSERT_EQ(o.exitCode, 0) << o.All();
    EXPECT_EQ(ReadFile(to).size(), 5u * 1024 * 1024);
    // Progress goes to standard error, which RunProgram() connects to a pipe, so it must stay
    // empty even for a transfer of this size.
    EXPECT_EQ(o.err, "") << "stderr is a pipe here";
    EXPECT_EQ(o.out.find('\r'), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find('%'), std::string::npos) << o.out;
}

TEST_F(CliTest, ProgressBarDrawnOnATerminal)
{
    StartSimulator();
    const std::string big = scratch_.File("big.bin");
    const size_t size = 5 * 1024 * 1024;
    WriteFile(big, BinaryContent(size, 4));
    ASSERT_EQ(Qv2({"job", "webdata", "J-1002", "--set", big}).exitCode, 0);
    const std::string to = scratch_.File("big.out");
    // Wide enough for a whole bar, and the limit for the check of the drawings at the end.
    const unsigned short columns = 100;
    const TerminalRun run = RunOnTerminal({QV2_CLI_PATH, "--server", sim_->Server(), "--user", "demo",
                                           "--password-file", kPasswordFile, "job", "webdata", "J-1002", "--to", to},
                                          columns);
    ASSERT_EQ(run.exitCode, 0) << run.seen;
    EXPECT_EQ(ReadFile(to).size(), size);
    EXPECT_EQ(run.seen.find(password_), std::string::npos);
    // Drawn in place, finished at 100 % and ended with a line break before the result line.
    const size_t first = run.seen.find("\rdownload big.out");
    ASSERT_NE(first, std::string::npos) << run.seen;
    const size_t last = run.seen.rfind("\rdownload big.out");
    // The first line break behind the last drawing. Everything before it belongs to the bar, and
    // the result line must come after it.
    const size_t end = run.seen.find('\n', last);
    ASSERT_NE(end, std::string::npos) << run.seen;
    const std::string finalLine = run.seen.substr(last + 1, end - last - 1);
    EXPECT_NE(finalLine.find("100%"), std::string::npos) << finalLine;
    EXPECT_NE(finalLine.find('['), std::string::npos) << finalLine;
    EXPECT_NE(run.seen.find("saved ", end), std::string::npos) << run.seen;
    // No drawing reaches the last column, where the terminal would wrap.
    size_t at = first;
    while (at != std::string::npos && at < end) {
        // Cuts the output into drawings, each reaching from one carriage return to the next or to
        // the line break. The loop ends at the line break that closes the bar.
        const size_t next = run.seen.find_first_of("\r\n", at + 1);
        const std::string frame =
            run.seen.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        // With 100 columns a drawing may have 99 characters at most. One that filled the last
        // column could make the terminal wrap, and the next carriage return would then redraw on
        // the wrong line.
        EXPECT_LT(frame.size(), static_cast<size_t>(columns)) << frame;
        at = next;
    }
}

TEST_F(CliTest, TransferUsageErrorsExit64BeforeLoggingIn)
{
    // No simulator: these must not even try the server.
    const std::string nowhere = "127.0.0.1:" + std::to_string(ClosedPort());
    // Only a name; the file is not created, as none of the rows should get far enough to use it.
    const std::string file = scratch_.File("f");
    const std::vector<std::vector<std::string>> usage = {
        {"job", "add-file", "J"},
        {"job", "add-file", "J", "a", "b"},
        {"job", "add-file", "J", "/srv/x", "--type", "bogus"},
        {"job", "add-file", "J", "/srv/x", "--name"},
        {"job", "output", "J", "--dime"},
        {"job", "output", "J", "--ex"},
        {"job", "output", "J", "--to", file, "--ex"},
        {"job", "output", "J", "--to="},
        {"job", "output", "J", "--bogus"},
        {"job", "output"},
        {"workflow", "data", "Offset CMYK"},
        {"workflow", "data", "--to", file},
        {"job", "webdata", "J", "--to", file, "--set", file},
        {"job", "webdata", "J", "--upload"},
        {"job", "attach-workflow", "J"},
        {"job", "attach-workflow", "J", "W", "X"},
    };
    for (const auto &args : usage) {
        const Outcome o = Qv2(args, "", nowhere);
        std::string what;
        for (const std::string &a : args)
            what += a + " ";
        EXPECT_EQ(o.exitCode, 64) << what << "\n" << o.All();
        // Wrong use of a known command also prints its usage line, unlike an unknown command,
        // which gets a single line.
        EXPECT_NE(o.err.find("usage: qv2"), std::string::npos) << what << "\n" << o.All();
    }
    // Local files are checked before the login too.
    EXPECT_EQ(Qv2({"job", "add-file", "J", scratch_.File("missing"), "--upload"}, "", nowhere).exitCode, 66);
    EXPECT_EQ(Qv2({"job", "webdata", "J", "--set", scratch_.File("missing")}, "", nowhere).exitCode, 66);
    // A destination that cannot be written has the status 73, both when its directory is missing
    // and when it is a directory itself. Finding that out before the login spares the user a
    // transfer whose result could not be stored.
    EXPECT_EQ(Qv2({"job", "output", "J", "--to", scratch_.File("no/such/dir/out")}, "", nowhere).exitCode, 73);
    EXPECT_EQ(Qv2({"job", "output", "J", "--to", scratch_.Path(), "--dime"}, "", nowhere).exitCode, 73);
    EXPECT_EQ(Qv2({"workflow", "data", "W", "--to", scratch_.File("no/out")}, "", nowhere).exitCode, 73);
    // Without --upload the path is the server's: it is not looked for here.
    EXPECT_EQ(Qv2({"job", "add-file", "J", scratch_.File("missing")}, "", nowhere).exitCode, 2);
}

TEST_F(CliTest, HelpDescribesTheTransferCommands)
{
    const Outcome program = Bare({"--help"});
    EXPECT_EQ(program.exitCode, 0);
    for (const char *text : {"job add-file", "job output", "job webdata", "job attach-workflow", "workflow data", "73"})
        EXPECT_NE(program.out.find(text), std::string::npos) << text << " missing:\n" << program.out;
    const Outcome output = Bare({"job", "output", "--help"});
    EXPECT_EQ(output.exitCode, 0);
    // The closing parenthesis in two of the texts tells a short function name from the longer one
    // that begins with it; without it the longer name alone would satisfy both.
    for (const char *text :
         {"usage: qv2 [global options] job output ID [--to FILE [--dime [--ex]]]", "QVGetJobOutputFile)",
          "QVGetJobOutputFileEx", "QVGetJobOutputFile_DIME)", "QVGetJobOutputFile_DIMEEx", "override"})
        EXPECT_NE(output.out.find(text), std::string::npos) << text << " missing:\n" << output.out;
    const Outcome group = Bare({"workflow", "--help"});
    EXPECT_EQ(group.exitCode, 0) << group.All();
    EXPECT_NE(group.out.find("workflow data NAME --to FILE"), std::string::npos) << group.out;
}

// ---- job creation ----------------------------------------------------------------------

TEST_F(CliTest, JobCreateInEveryFormPrintsTheNewJobsId)
{
    StartFileSimulator();
    const Outcome bare = Qv2({"job", "create", "--workflow", "Offset CMYK", "--name", "Bare"});
    ASSERT_EQ(bare.exitCode, 0) << bare.All();
    const std::string bareId = bare.out.substr(0, bare.out.find('\n'));
    // The id and a line break are the whole output, so a script can take it as it is.
    EXPECT_EQ(bare.out, bareId + "\n");
    const Outcome info = Qv2({"--json", "job", "info", bareId});
    ASSERT_EQ(info.exitCode, 0) << info.All();
    // The Json returned here is a temporary. It lives until the end of the full expression, which
    // is long enough for the pointer that Get() gives out.
    EXPECT_EQ(ParsedOutput(info).Get("jobName")->text, "Bare");

    WriteFile(scratch_.File("t.jdf"), "<JDF ID=\"t\"/>");
    WriteFile(scratch_.File("c.json"),
              "{\"address\": {\"city\": \"Town\", \"street\": \"Main \\u00e9 1\"},\n"
              " \"person\": {\"familyName\": \"Roe\", \"channels\": [{\"type\": \"fax\", \"value\": \"1\"},\n"
              "                                     {\"type\": \"email\", \"value\": \"r@x\"}]},\n"
              " \"company\": {\"organizationName\": \"Print\"}}");
    // Sets every kind of field at once; the checks that follow read them back from the job's
    // ticket and its job info.
    const Outcome jdf = Qv2({"--json", "job", "create", "--workflow", "Digital proof", "--jdf", scratch_.File("t.jdf"),
                             "--contacts", scratch_.File("c.json"), "--customer", "C1", "--deadline", "12", "--name",
                             "Poster", "--cost-type", "chargeable", "--work-type", "rework"});
    ASSERT_EQ(jdf.exitCode, 0) << jdf.All();
    const Json created = ParsedOutput(jdf);
    ASSERT_TRUE(created.Get("jobId")) << jdf.out;
    const std::string jdfId = created.Get("jobId")->text;
    const Outcome ticket = Qv2({"job", "ticket", jdfId});
    EXPECT_EQ(ticket.out, "<JDF ID=\"t\"/>\n") << ticket.All();
    const Outcome contacts = Qv2({"job", "detail", jdfId, "--type", "jobinfo"});
    ASSERT_EQ(contacts.exitCode, 0) << contacts.All();
    for (const char *text : {"<City>Town</City>", "<Street>Main \xe9 1</Street>", "<FamilyName>Roe</FamilyName>",
                             "</NamePrefix><Email>r@x</Email><OrganizationName>Print</OrganizationName>",
                             "<CustomerID>C1</CustomerID><JobName>Poster</JobName><jobDueDate>12000</jobDueDate>"})
        EXPECT_NE(contacts.out.find(text), std::string::npos) << text << " missing:\n" << contacts.out;

    WriteFile(scratch_.File("job.xml"), "<Job/>");
    const Outcome hot =
        Qv2({"job", "create", "--hotfolder", "HF-Digital", "--name", "Hot", "--job-xml", scratch_.File("job.xml")});
    ASSERT_EQ(hot.exitCode, 0) << hot.All();
    // A job made through a hot folder from one job XML has exactly one file.
    EXPECT_EQ(JobFilePaths(hot.out.substr(0, hot.out.find('\n'))).size(), 1u);

    WriteFile(scratch_.File("a.txt"), "first\n");
    WriteFile(scratch_.File("b.txt"), "second\n");
    // --files takes one argument with commas between the paths. Their order is checked afterwards,
    // because it decides which of them becomes the output.
    const Outcome files = Qv2({"job", "create", "--workflow", "Digital proof", "--ticket", scratch_.File("t.jdf"),
                               "--files", scratch_.File("a.txt") + "," + scratch_.File("b.txt"), "--name", "Set"});
    ASSERT_EQ(files.exitCode, 0) << files.All();
    const std::string filesId = files.out.substr(0, files.out.find('\n'));
    const std::vector<std::string> paths = JobFilePaths(filesId);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(ReadFile(paths[0]), "first\n");
    EXPECT_EQ(ReadFile(paths[1]), "second\n");
    EXPECT_EQ(Qv2({"job", "process", filesId}).exitCode, 0);
    const Outcome output = Qv2({"job", "output", filesId, "--to", scratch_.File("out.txt"), "--dime"});
    ASSERT_EQ(output.exitCode, 0) << output.All();
    // Processing copies the first file, so the output is that of a.txt and not of b.txt.
    EXPECT_EQ(ReadFile(scratch_.File("out.txt")), "first\n");
}

TEST_F(CliTest, JobDuplicateCopiesWithWebDataAndRemovesTheSource)
{
    StartFileSimulator();
    WriteFile(scratch_.File("web.xml"), "<web>copy</web>");
    const Outcome dup = Qv2({"--json", "job", "duplicate", "J-1003", "--hotfolder", "HF-Offset", "--webdata",
                             scratch_.File("web.xml"), "--remove-source"});
    ASSERT_EQ(dup.exitCode, 0) << dup.All();
    const Json j = ParsedOutput(dup);
    ASSERT_TRUE(j.Get("jobId")) << dup.out;
    const std::string copy = j.Get("jobId")->text;
    // The copy must have an id of its own, since the original is about to disappear.
    EXPECT_NE(copy, "J-1003");
    EXPECT_EQ(Qv2({"job", "info", "J-1003"}).exitCode, 1); // QV_ERR_FAILED: no such job
    const Outcome web = Qv2({"job", "webdata", copy});
    EXPECT_EQ(web.out, "<web>copy</web>\n") << web.All();
    EXPECT_EQ(JobFilePaths(copy).size(), 1u); // the source's one file
    // The source is gone after --remove-source, so a second copy from it has to be refused.
    const Outcome none = Qv2({"job", "duplicate", "J-1003", "--hotfolder", "HF-Offset"});
    EXPECT_EQ(none.exitCode, 1) << none.All();
}

TEST_F(CliTest, JobCreateRefusesWhatItCannotSend)
{
    StartFileSimulator();
    WriteFile(scratch_.File("t.jdf"), "<JDF/>");
    // Most rows use names the server does not know. That does not matter to them, because they are
    // refused for their arguments or files; the last row is the one whose refusal comes from the
    // server.
    struct Row {
        std::vector<std::string> args;
        int exitCode;
        const char *says;
    } rows[] = {
        {{"--workflow", "W"}, 64, "--workflow needs --name"},
        {{"--hotfolder", "H"}, 64, "--hotfolder needs --name"},
        {{"--hotfolder", "H", "--name", "N", "--workflow", "W"}, 64, "does not go with --workflow"},
        {{"--workflow", "W", "--name", "N", "--contacts", "x.json"}, 64, "--contacts needs --jdf"},
        {{"--workflow", "W", "--name", "N", "--job-xml", "x.xml"}, 64, "--job-xml needs --hotfolder"},
        {{"--workflow", "W", "--jdf", "T", "--deadline", "soon"}, 64, "--deadline needs an integer"},
        {{"--workflow", "W", "--jdf", "T", "--cost-type", "free"}, 64, "--cost-type is one of none, chargeable"},
        {{"--workflow", "W", "--files", ","}, 64, "--files names no file"},
        {{"--workflow", "W", "--files", "/nonexistent/a.pdf"}, 66, "cannot read /nonexistent/a.pdf"},
        {{"--workflow", "W", "--jdf", "/nonexistent/t.jdf"}, 66, "/nonexistent/t.jdf"},
        {{"--workflow", "No such workflow", "--name", "N"}, 1, "QV_ERR_FAILED"},
    };
    for (const Row &row : rows) {
        std::vector<std::string> args = {"job", "create"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const Outcome o = Qv2(args);
        SCOPED_TRACE(o.All());
        EXPECT_EQ(o.exitCode, row.exitCode);
        EXPECT_NE(o.err.find(row.says), std::string::npos);
        // Standard output must stay empty, since a caller takes what stands there for the id of
        // the new job.
        EXPECT_EQ(o.out, "");
    }
    // Contacts files that are not what --help describes.
    struct Bad {
        // json is the content of the contacts file and says is a part of the expected message. The
        // row with line breaks has a comma before the closing brace on its third line, and the
        // message must name that line.
        const char *json, *says;
    } bad[] = {
        {"{\"address\": {\"town\": \"x\"}}", "unknown member \"town\" in \"address\""},
        {"{\"person\": {\"channels\": [{\"type\": \"pager\", \"value\": \"1\"}]}}", "unknown channel type \"pager\""},
        {"{\"company\": {\"organizationName\": 5}}", "must be a text"},
        {"{\"address\": {\n\"city\": \"x\",\n}", "line 3"},
        {"[]", "must be an object"},
    };
    for (const Bad &b : bad) {
        WriteFile(scratch_.File("bad.json"), b.json);
        const Outcome o = Qv2({"job", "create", "--workflow", "Offset CMYK", "--jdf", scratch_.File("t.jdf"),
                               "--contacts", scratch_.File("bad.json")});
        SCOPED_TRACE(o.All());
        // The arguments themselves are right, so a file with unusable content counts as unusable
        // input and not as wrong usage.
        EXPECT_EQ(o.exitCode, 66);
        EXPECT_NE(o.err.find(b.says), std::string::npos);
    }
}

TEST_F(CliTest, HelpDescribesJobCreationAndTheContactsFile)
{
    const Outcome create = Bare({"job", "create", "--help"});
    EXPECT_EQ(create.exitCode, 0);
    // As in the help of the output command, the parenthesis after the first name separates it from
    // the longer ones with the same beginning.
    for (const char *text : {"QVCreateNewJob)", "QVCreateNewJobfromJDF", "QVCreateNewJobEx", "QVCreateCompleteJob",
                             "\"address\"", "\"channels\"", "privateDirectory"})
        EXPECT_NE(create.out.find(text), std::string::npos) << text << " missing:\n" << create.out;
    const Outcome dup = Bare({"job", "duplicate", "--help"});
    EXPECT_EQ(dup.exitCode, 0);
    EXPECT_NE(dup.out.find("--remove-source"), std::string::npos) << dup.out;
    EXPECT_NE(dup.out.find("QVDuplicateJob"), std::string::npos) << dup.out;
}

// ---- the server catalogue ----------------------------------------------------

// Every catalogue command against the example configuration, in an order in
// which each change shows in the listings after it.
TEST_F(CliTest, CatalogueCommandsReachTheServerAndChangeIt)
{
    StartSimulator();
    // The rows form one story and cannot be reordered freely: a folder is added before its path is
    // set, and a category is filled only after it was created and listed as missing once it was
    // deleted.
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> inOutput;
    } steps[] = {
        {{"hotfolders"}, 0, {"HOT FOLDER", "CONFIGURED", "HF-Offset", "HF-Archive  -"}},
        {{"printers"}, 0, {"PRINTER", "NP-Digital", "ADMINISTRATORS"}},
        {{"hotfolder", "disable", "HF-Offset"}, 0, {"disable HF-Offset: request sent, server answered\n"}},
        {{"hotfolder", "enable", "HF-Archive"}, 0, {"enable HF-Archive: request sent, server answered\n"}},
        {{"hotfolder", "remove", "HF-Digital"}, 0, {"remove HF-Digital: request sent, server answered\n"}},
        {{"hotfolder", "add", "HF-New", "--project", "Proj", "--config", "/srv/hf/new.conf"},
         0,
         {"add HF-New: request sent"}},
        {{"hotfolder", "path", "HF-New", "--path", "\\\\srv\\hot"}, 0, {"sent the path '\\\\srv\\hot' for HF-New"}},
        {{"hotfolder", "path", "HF-New"}, 0, {"sent the path ''"}},
        {{"users"}, 0, {"USER", "EMAIL", "ben@example.invalid", "Night shift"}},
        {{"me"}, 0, {"demo", "Demo account"}},
        {{"job", "reassign", "J-1002", "--user", "2"},
         0,
         {"reassign J-1002 to user 2: request sent, server answered\n"}},
        {{"templates", "categories"}, 0, {"CATEGORY", "Booklets", "Cards"}},
        {{"templates", "list", "Booklets", "--binding", "2"}, 0, {"booklet-a5-perfect.xml", "anna"}},
        {{"templates", "add-category", "Posters"}, 0, {"add the category Posters: request sent, server answered\n"}},
        {{"templates", "add", "Posters", "--path", "/t/poster.pjtf", "--signatures", "2", "--pjtf", "--creator", "me"},
         0,
         {"add /t/poster.pjtf: request sent, server answered\n"}},
        {{"templates", "delete", "--path", "/srv/templates/cards-21up.xml"},
         0,
         {"delete /srv/templates/cards-21up.xml: request sent, server answered\n"}},
        {{"templates", "delete-category", "Cards"}, 0, {"delete the category Cards: request sent, server answered\n"}},
        {{"templates", "list", "Cards"}, 2, {"QV_ERR_CALL"}}, // gone: the server faults
        // refused before a session is opened
        {{"job", "reassign", "J-1002", "--user", "0"}, 64, {"--user"}},
        {{"job", "reassign", "J-1002"}, 64, {"--user"}},
        {{"templates", "add", "Posters", "--path", "/x"}, 64, {"--signatures"}},
        {{"templates", "add", "Posters", "--path", "/x", "--signatures", "0"}, 64, {"--signatures"}},
        {{"templates", "delete"}, 64, {"--path"}},
        {{"hotfolder", "add", "X", "--project", "P"}, 64, {"--config"}},
        {{"templates", "list", "Booklets", "--binding", "two"}, 64, {"--binding"}},
    };
    for (const auto &step : steps) {
        std::string what;
        for (const std::string &a : step.args)
            what += a + " ";
        SCOPED_TRACE(what);
        const Outcome o = Qv2(step.args);
        EXPECT_EQ(o.exitCode, step.exitCode) << o.All();
        // Both outputs are searched, because the rows that fail put their text on standard error.
        for (const std::string &text : step.inOutput)
            EXPECT_NE(o.All().find(text), std::string::npos) << text << " missing:\n" << o.All();
    }

    // what the changes left, as JSON
    const Json folders = ParsedOutput(Qv2({"--json", "hotfolders"}));
    ASSERT_EQ(folders.type, Json::Array);
    std::vector<std::string> seen;
    for (const Json &f : folders.items) {
        const Json *name = f.Get("folderName"), *project = f.Get("projectName");
        ASSERT_TRUE(name && project && f.Get("isEnabled") && f.Get("isConfigured"));
        // Packs a folder into one text so that the whole list can be compared in one step. The two
        // digits are enabled and configured: "HF-Offset|Offset|01" was disabled above and is
        // configured.
        seen.push_back(name->text + "|" + (project->type == Json::Null ? "null" : project->text) + "|" +
                       std::to_string(int(f.Get("isEnabled")->number)) +
                       std::to_string(int(f.Get("isConfigured")->number)));
    }
    // The list shows the effect of the steps: HF-Digital is removed, HF-Archive is enabled but has
    // no project, and HF-New stands at the end with both flags set.
    EXPECT_EQ(seen, (std::vector<std::string>{"HF-Offset|Offset|01", "HF-Archive|null|10", "HF-New|Proj|11"}));

    const Json posters = ParsedOutput(Qv2({"--json", "templates", "list", "Posters"}));
    ASSERT_EQ(posters.items.size(), 1u) << "posters";
    const Json &t = posters.items[0];
    ASSERT_TRUE(t.Get("templateName") && t.Get("isPJTF") && t.Get("creatorText") && t.Get("numSignatures"));
    EXPECT_EQ(t.Get("templateName")->text, "poster.pjtf");
    EXPECT_EQ(t.Get("isPJTF")->number, 1);
    EXPECT_EQ(t.Get("numSignatures")->number, 2);
    EXPECT_EQ(t.Get("creatorText")->text, "me");

    const Json me = ParsedOutput(Qv2({"--json", "me"}));
    ASSERT_EQ(me.items.size(), 1u);
    ASSERT_TRUE(me.items[0].Get("userName") && me.items[0].Get("email"));
    EXPECT_EQ(me.items[0].Get("userName")->text, "demo");
    const Json users = ParsedOutput(Qv2({"--json", "users"}));
    ASSERT_EQ(users.items.size(), 3u);
    // A missing address is null in JSON and not an empty text.
    EXPECT_EQ(users.items[1].Get("email")->type, Json::Null) << "anna has no e-mail address";

    const Json info = ParsedOutput(Qv2({"--json", "job", "info", "J-1002"}));
    ASSERT_TRUE(info.Get("owner"));
    // The job was reassigned to user 2 in the steps above, and the owner now shows that the change
    // reached the job.
    EXPECT_EQ(info.Get("owner")->text, "anna");
}

// ---- the conventions every command line follows ---------------------------------

// Every line qv2 writes to stderr for a failure starts "qv2: " (or is the
// "usage: " line under a usage error).
void ExpectPrefixedErrorLines(const Outcome &o)
{
    std::istringstream lines(o.err);
    std::string line;
    // rfind() with position 0 tests for a prefix. With nothing on standard error the loop does not
    // run, so callers check separately that there is a message.
    while (std::getline(lines, line))
        EXPECT_TRUE(line.rfind("qv2: ", 0) == 0 || line.rfind("usage: qv2", 0) == 0) << "unprefixed: " << line;
}

TEST_F(CliTest, CommandLineConventions)
{
    StartSimulator();
    const std::string closed = "127.0.0.1:" + std::to_string(ClosedPort());
    char version[32];
    // Built from the version macros of the client header, so the expected text follows a new
    // version without a change here.
    std::snprintf(version, sizeof version, "%d.%d.%d", QV2_CLIENT_VERSION_MAJOR, QV2_CLIENT_VERSION_MINOR,
                  QV2_CLIENT_VERSION_PATCH);
    // A null text means that the row does not check that output, while an empty out demands that
    // nothing was printed. The rows run in order on one simulator and pause and resume J-1002
    // alternately, so a row inserted between them finds the state its predecessor left.
    const struct Case {
        std::vector<std::string> args;
        bool bare;        // without the test's global options
        bool unreachable; // against a port nobody listens on
        int exitCode;
        const char *out;       // exact standard output, or null
        const char *outHas;    // in standard output, or null
        const char *errHas;    // in standard error, or null
        const char *jsonError; // --json: the "error" of the object on stdout, or null
    } kCases[] = {
        {{"--version"}, true, false, 0, nullptr, "qv2 ", nullptr, nullptr},
        {{"jobs", "--version"}, false, false, 0, nullptr, "qv2_client library ", nullptr, nullptr},
        // one line for an unknown command, with a hint; none of the usage
        {{"jbos"},
         true,
         false,
         64,
         "",
         nullptr,
         "qv2: unknown command 'jbos' (did you mean 'jobs'?); see qv2 --help\n",
         nullptr},
        {{"job", "frob"}, true, false, 64, "", nullptr, "qv2: unknown command 'job frob'; see qv2 --help\n", nullptr},
        {{"job", "comment", "J-1002"}, false, false, 64, "", nullptr, "unknown command 'job comment'", nullptr},
        {{"--json", "jbos"}, true, false, 64, nullptr, nullptr, "unknown command", "usage"},
        // confirmations without result names; -v adds them; -q drops them
        {{"job", "pause", "J-1002"},
         false,
         false,
         0,
         "pause J-1002: request sent, server answered\n",
         nullptr,
         nullptr,
         nullptr},
        {{"job", "resume", "J-1002", "-v"},
         false,
         false,
         0,
         "resume J-1002: request sent, server answered: QV_OK (success)\n",
         nullptr,
         nullptr,
         nullptr},
        {{"job", "pause", "J-1002", "-q"}, false, false, 0, "", nullptr, nullptr, nullptr},
        {{"-q", "job", "resume", "J-1002"}, false, false, 0, "", nullptr, nullptr, nullptr},
        // global options after the command
        {{"jobs", "--json", "--count", "1"}, false, false, 0, nullptr, "\"statusFlags\": ", nullptr, nullptr},
        {{"job", "status", "J-1001", "--no-progress", "--timeout", "5"},
         false,
         false,
         0,
         nullptr,
         "status: 11 (paused)",
         nullptr,
         nullptr},
        // a command's own option of a global name stays the command's
        {{"job", "reassign", "J-1002", "--user", "0"},
         false,
         false,
         64,
         "",
         nullptr,
         "qv2: job reassign: --user must not be 0",
         nullptr},
        // failures: one prefix; with --json an object on stdout, same exit status
        {{"job", "info", "NO-SUCH-JOB"}, false, false, 1, "", nullptr, "qv2: server fault: no such job", nullptr},
        {{"--json", "job", "info", "NO-SUCH-JOB"},
         false,
         false,
         1,
         nullptr,
         nullptr,
         "qv2: job info NO-SUCH-JOB failed",
         "QV_ERR_FAILED"},
        {{"job", "info", "NO-SUCH-JOB", "--json"}, false, false, 1, nullptr, nullptr, nullptr, "QV_ERR_FAILED"},
        {{"--json", "login"}, false, true, 2, nullptr, nullptr, "qv2: connect 127.0.0.1:", "QV_ERR_CALL"},
        {{"login"}, false, true, 2, "", nullptr, "qv2: login failed: QV_ERR_CALL", nullptr},
        {{"--json", "jobs", "--count", "0"},
         false,
         false,
         64,
         nullptr,
         nullptr,
         "qv2: jobs: --count must be at least 1",
         "usage"},
        {{"--json", "job", "notes", "J-1002", "--set", "/nonexistent/notes.xml"},
         false,
         false,
         66,
         nullptr,
         nullptr,
         "qv2: cannot read /nonexistent/notes.xml",
         "no-input"},
        // texts the server's ISO 8859-1 cannot hold are refused, not garbled
        {{"job", "pause", "J-\xe2\x82\xac"},
         false,
         false,
         65,
         "",
         nullptr,
         "(U+20AC), which the server's texts (ISO 8859-1) cannot hold",
         nullptr},
        {{"--json", "job", "pause", "J-\xe9"}, false, false, 65, nullptr, nullptr, "is not UTF-8", "text-not-sendable"},
    };
    for (const Case &c : kCases) {
        std::string what;
        for (const std::string &a : c.args)
            what += a + " ";
        SCOPED_TRACE(what);
        // An empty server makes Qv2() use the simulator; for the unreachable rows it gets the
        // closed port.
        const Outcome o = c.bare ? Bare(c.args) : Qv2(c.args, "", c.unreachable ? closed : "");
        EXPECT_EQ(o.exitCode, c.exitCode) << o.All();
        if (c.out)
            EXPECT_EQ(o.out, c.out);
        if (c.outHas)
            EXPECT_NE(o.out.find(c.outHas), std::string::npos) << o.out;
        if (c.errHas)
            EXPECT_NE(o.err.find(c.errHas), std::string::npos) << o.err;
        // Holds with --json and -q too: a failure is explained on standard error whatever form the
        // output has.
        if (c.exitCode != 0) {
            EXPECT_NE(o.err, "");
            ExpectPrefixedErrorLines(o);
        }
        if (c.jsonError) {
            Json j;
            ASSERT_TRUE(ParseJson(o.out, j, true)) << "not one JSON value:\n" << o.out;
            ASSERT_EQ(j.type, Json::Object) << o.out;
            ASSERT_TRUE(j.Get("error") && j.Get("message") && j.Get("exitStatus")) << o.out;
            EXPECT_EQ(j.Get("error")->text, c.jsonError);
            // The status inside the object must be the one the process ended with, so a caller
            // that sees only the output loses nothing.
            EXPECT_EQ(j.Get("exitStatus")->number, c.exitCode);
            EXPECT_NE(j.Get("message")->text, "");
        }
    }
    // The versions: this tool's and the running library's.
    const Outcome v = Bare({"--json", "--version"});
    Json j;
    ASSERT_TRUE(ParseJson(v.out, j)) << v.out;
    ASSERT_TRUE(j.Get("qv2") && j.Get("library")) << v.out;
    EXPECT_EQ(j.Get("qv2")->text, version);
    // Asked from the library this test runs with, while the tool's own version comes from the
    // header; the two are separate members for that reason.
    EXPECT_EQ(j.Get("library")->text, QVLibraryVersion());
    EXPECT_EQ(Bare({"--version"}).out,
              std::string("qv2 ") + version + "\nqv2_client library " + QVLibraryVersion() + "\n");
}

TEST_F(CliTest, JobsShowTheLibrarysStatusNameBesideTheFlagWord)
{
    StartSimulator();
    const Outcome o = Qv2({"--json", "jobs"});
    ASSERT_EQ(o.exitCode, 0) << o.All();
    const Json list = ParsedOutput(o);
    ASSERT_FALSE(list.items.empty());
    const Outcome table = Qv2({"jobs"});
    ASSERT_EQ(table.exitCode, 0) << table.All();
    EXPECT_NE(table.out.find("STATUS"), std::string::npos);
    EXPECT_NE(table.out.find("FLAGS"), std::string::npos);
    for (const Json &job : list.items) {
        const Json *id = job.Get("jobId"), *flags = job.Get("statusFlags"), *code = job.Get("statusCode"),
                   *status = job.Get("status");
        ASSERT_TRUE(id && flags && code && status) << o.out;
        SCOPED_TRACE(id->text);
        // Numbers as numbers.
        EXPECT_EQ(flags->type, Json::Number);
        EXPECT_EQ(code->type, Json::Number);
        EXPECT_EQ(job.Get("progress")->type, Json::Number);
        // The same code and name as the library gives for the job itself.
        int libraryCode = -1;
        bool active = false;
        // One more command per job: the list derives the code from the flag word, while this one
        // reports the code for the job itself. The two ways must agree for each configured job.
        JobStatus(id->text, libraryCode, active);
        EXPECT_EQ(static_cast<int>(code->number), libraryCode);
        EXPECT_EQ(status->text, QVJobStatusName(libraryCode));
        // The table's row holds the name and the flag word side by side.
        const std::string row = table.out.substr(table.out.find(" " + id->text + " "));
        // Cuts the table from the id to the end of its line. The id was searched with a blank on
        // both sides, so that it cannot match inside a longer one.
        const std::string line = row.substr(0, row.find('\n'));
        const std::string pair = status->text;
        EXPECT_NE(line.find(pair), std::string::npos) << line;
        // JSON numbers are held as double. The cast turns them back into an integer, so that 1025
        // is looked for as "1025" and not with decimals.
        EXPECT_NE(line.find(std::to_string(static_cast<unsigned long>(flags->number))), std::string::npos) << line;
    }
}

TEST_F(CliTest, Utf8TextsTravelAsTheServersLatin1AndComeBack)
{
    StartSimulator();
    const Outcome created = Qv2({"job", "create", "--workflow", "Digital proof", "--name", "Caf\xc3\xa9 \xc2\xbd"});
    ASSERT_EQ(created.exitCode, 0) << created.All();
    const std::string id = created.out.substr(0, created.out.find('\n'));
    // On the terminal as UTF-8, in JSON as the same characters.
    const Outcome shown = Qv2({"job", "info", id});
    // The two characters travel as the single bytes e9 and bd to the server and return as the
    // UTF-8 that was typed.
    EXPECT_NE(shown.out.find("name:       Caf\xc3\xa9 \xc2\xbd\n"), std::string::npos) << shown.out;
    const Outcome json = Qv2({"--json", "job", "info", id});
    EXPECT_NE(json.out.find("\"jobName\": \"Caf\\u00e9 \\u00bd\""), std::string::npos) << json.out;
    // What does not fit is refused before anything is sent.
    const Outcome refused = Qv2({"job", "create", "--workflow", "Digital proof", "--name", "\xe2\x82\xac 5"});
    // The euro sign has no place in Latin-1. The status 65 and the empty output show that no job
    // was created under a garbled name.
    EXPECT_EQ(refused.exitCode, 65) << refused.All();
    EXPECT_EQ(refused.out, "");
}

// A configuration file in a folder of its own, named by QV2_CONFIG.
class ConfigFile {
public:
    ConfigFile(const std::string &text, mode_t mode)
    {
        path_ = dir_.File("config");
        WriteFile(path_, text);
        // Set explicitly, because the mode of a newly written file depends on the umask, and qv2
        // refuses a configuration that others may change.
        chmod(path_.c_str(), mode);
        // Reaches qv2 because RunProgram() passes the current environment on. The destructor takes
        // it back, so one object at a time should exist.
        setenv("QV2_CONFIG", path_.c_str(), 1);
    }
    ~ConfigFile() { unsetenv("QV2_CONFIG"); }
    // Lets a test put the password file beside the configuration, where a relative password-file
    // setting is looked for.
    const TempDir &Dir() const { return dir_; }

private:
    TempDir dir_;
    std::string path_;
};

TEST_F(CliTest, TheConfigurationFileStandsInForTheOptions)
{
    StartSimulator();
    // Five lines, so a line appended by a case is the sixth, which is the number the case with the
    // password expects in its message. "pw" is a relative name and refers to the folder of the
    // configuration file.
    const std::string good = "# mine\nserver = " + sim_->Server() + "\nuser = demo\npassword-file = pw\ntimeout = 30\n";
    const struct {
        const char *what;
        std::string config;
        mode_t configMode, passwordMode;
        std::vector<std::string> args;
        int exitCode;
        const char *has; // in the whole output
    } kCases[] = {
        {"no options needed", good, 0644, 0600, {"job", "status", "J-1001"}, 0, "status: 11 (paused)"},
        {"options override it",
         good,
         0600,
         0600,
         {"--server", "127.0.0.1:" + std::to_string(ClosedPort()), "login"},
         2,
         "qv2: connect 127.0.0.1:"},
        {"--password-file overrides it",
         good,
         0600,
         0600,
         {"--password-file", "/nonexistent/pw", "login"},
         66,
         "qv2: cannot read the password file /nonexistent/pw"},
        {"a password file others may read", good, 0600, 0644, {"login"}, 78, "(mode 0644)"},
        {"a configuration others may change", good, 0664, 0600, {"login"}, 78, "others may change it"},
        {"a password in it", good + "password = x\n", 0600, 0600, {"login"}, 78, ":6: a password is never kept"},
        {"an unknown setting", "colour = blue\n", 0600, 0600, {"login"}, 78, ":1: unknown setting 'colour'"},
        {"a bad value", "tls = maybe\n", 0600, 0600, {"login"}, 78, "tls is yes or no"},
        {"no user anywhere", "server = " + sim_->Server() + "\n", 0600, 0600, {"login"}, 64, "no user"},
        {"help needs none of it", "colour = blue\n", 0600, 0600, {"--help"}, 0, "Configuration:"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, removed at the end of the round, so that modes and files of
        // one case do not reach the next.
        ConfigFile config(c.config, c.configMode);
        WriteFile(config.Dir().File("pw"), password_ + "\n");
        // The mode is part of the case: 0644 lets others read the password, and qv2 then stops
        // with 78 and names the mode.
        chmod(config.Dir().File("pw").c_str(), c.passwordMode);
        const Outcome o = Bare(c.args);
        EXPECT_EQ(o.exitCode, c.exitCode) << o.All();
        EXPECT_NE(o.All().find(c.has), std::string::npos) << o.All();
        if (c.exitCode)
            ExpectPrefixedErrorLines(o);
    }
    // A named file that is missing is an error, not silence.
    setenv("QV2_CONFIG", "/nonexistent/qv2.conf", 1);
    // The same status 78 as for a configuration with wrong content. A file that was named must be
    // there, whereas the default file may be absent, as in the tests that run without any.
    const Outcome missing = Bare({"login"});
    EXPECT_EQ(missing.exitCode, 78) << missing.All();
    unsetenv("QV2_CONFIG");
    // The default place: $XDG_CONFIG_HOME/qv2/config.
    mkdir(noConfig_.File("qv2").c_str(), 0700);
    // Works without QV2_CONFIG because SetUp() has pointed XDG_CONFIG_HOME at this directory. The
    // relative "pw" is found beside this file too.
    WriteFile(noConfig_.File("qv2/config"), good);
    WriteFile(noConfig_.File("qv2/pw"), password_ + "\n");
    chmod(noConfig_.File("qv2/pw").c_str(), 0600);
    const Outcome found = Bare({"login"});
    EXPECT_EQ(found.exitCode, 0) << found.All();
    unlink(noConfig_.File("qv2/config").c_str());
}

// Bytes a terminal would act on, or could not decode, in what qv2 writes
// there; empty when there are none.
std::string RawBytesIn(const std::string &text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The line break is the one control byte let through. Bytes from 0x80 up count as well,
        // even valid UTF-8, so a text passes only when it is plain ASCII.
        if ((c < 0x20 && c != '\n') || c >= 0x7f)
            return "byte 0x" + std::to_string(c) + " at " + std::to_string(i);
    }
    return "";
}

TEST_F(CliTest, ABadConfigurationLineIsShownEscaped)
{
    const struct {
        const char *what;
        std::string line, shown;
    } kCases[] = {
        {"an escape sequence in a setting's name", "col\x1b[2J\x1b]0;owned\x07our = blue",
         "col\\x1b[2J\\x1b]0;owned\\x07our"},
        {"binary bytes in a value", "tls = \x01\x02\x7f\xfe\xff", "'\\x01\\x02\\x7f\\xfe\\xff'"},
        {"a value that is not UTF-8", "timeout = 3\xc3\x28", "'3\\xc3('"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        ConfigFile config("user = demo\n" + c.line + "\n", 0600);
        // Both forms are run, because with --json the message also appears inside the object on
        // standard output, where the same bytes have to be escaped.
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"login"}, std::vector<std::string>{"--json", "login"}}) {
            const Outcome o = Bare(args);
            EXPECT_EQ(o.exitCode, 78) << o.All();
            EXPECT_NE(o.err.find(":2: "), std::string::npos) << o.err;
            // In the last case only c3 is shown as an escape: it announces a second byte, but 0x28
            // is no continuation and stays the parenthesis it is.
            EXPECT_NE(o.err.find(c.shown), std::string::npos) << o.err;
            EXPECT_EQ(RawBytesIn(o.All()), "") << o.All();
        }
    }
}

#else

// Takes the place of the whole fixture when a program path is not defined, so that a run reports a
// skipped CliTest instead of silently having none.
TEST(CliTest, NeedsTheSimulatorAndTheCli)
{
    GTEST_SKIP() << "qv2-sim or qv2 is not built";
}

#endif

} // namespace
