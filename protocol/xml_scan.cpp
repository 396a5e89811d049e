#include "protocol/xml_scan.h"

#include <cstring>
#include <utility>

namespace qv {
namespace {

using namespace limits;

// What each byte is to the scanner, one table lookup a byte.
enum : uint8_t {
    kBlankByte = 1,     // space, tab, CR, LF
    kNameByte = 2,      // may be in a name: not blank, not / > = <, not NUL
    kTextStop = 4,      // ends a plain run of text: NUL < &
    kValueStop = 8,     // ends a plain run of an attribute value: NUL < & " '
    kCommentStop = 16,  // NUL -
    kCdataStop = 32,    // NUL ]
    kPiStop = 64,       // NUL ?
};

struct ByteClasses {
    uint8_t of[256];
    constexpr ByteClasses() : of()
    {
        for (int c = 0; c < 256; ++c) {
            const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
            uint8_t k = blank ? kBlankByte : 0;
            if (c != 0 && !blank && c != '/' && c != '>' && c != '=' && c != '<')
                k |= kNameByte;
            if (c == 0 || c == '<' || c == '&')
                k |= kTextStop | kValueStop;
            if (c == '"' || c == '\'')
                k |= kValueStop;
            if (c == 0 || c == '-')
                k |= kCommentStop;
            if (c == 0 || c == ']')
                k |= kCdataStop;
            if (c == 0 || c == '?')
                k |= kPiStop;
            of[c] = k;
        }
    }
};
constexpr ByteClasses kClasses;

inline bool is(unsigned char c, uint8_t what) { return (kClasses.of[c] & what) != 0; }

// The end of the run from p of bytes that are `what` (or, with `stopAt`, are not).
inline const unsigned char *runOf(const unsigned char *p, const unsigned char *end, uint8_t what)
{
    while (p < end && is(*p, what))
        ++p;
    return p;
}
inline const unsigned char *runUntil(const unsigned char *p, const unsigned char *end, uint8_t stop)
{
    while (p < end && !is(*p, stop))
        ++p;
    return p;
}

} // namespace

void XmlScan::Reset()
{
    std::string names = std::move(names_);
    names.clear();
    *this = XmlScan();
    names_ = std::move(names);
}

// A character reference must name a character XML allows in a text we
// keep: not NUL (a text would end there), not beyond U+10FFFF.
bool XmlScan::Reference(unsigned char c)
{
    switch (ref_) {
    case kNoRef:
        if (c == '&') {
            ref_ = kAmp;
            refValue_ = 0;
            refLength_ = 0;
        }
        return true;
    case kAmp:
        ref_ = c == '#' ? kHash : kNamed;
        return c != ';';
    case kHash:
        if (c == 'x') {
            ref_ = kHexMark;
            return true;
        }
        ref_ = kDec;
        [[fallthrough]];
    case kDec:
    case kHexMark:
    case kHex: {
        if (c == ';') {
            const bool ok = ref_ != kHexMark && refLength_ > 0 && refValue_ != 0 && refValue_ <= 0x10FFFF;
            ref_ = kNoRef;
            return ok;
        }
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (ref_ != kDec && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (ref_ != kDec && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return false;
        if (ref_ == kHexMark)
            ref_ = kHex;
        refValue_ = refValue_ > 0x10FFFF ? refValue_ : refValue_ * (ref_ == kDec ? 10 : 16) + digit;
        ++refLength_;
        return true;
    }
    case kNamed:
        if (c == ';')
            ref_ = kNoRef;
        else if (++refLength_ > 32 || is(c, kBlankByte) || c == '&')
            return false;
        return true;
    }
    return true;
}

// The start tag just read ends with '>': its name, already at the end of
// names_, becomes the innermost open element's.
bool XmlScan::Open()
{
    if (rootClosed_ || depth_ >= kMaxDepth)
        return false;
    rootSeen_ = true;
    starts_[depth_++] = static_cast<uint32_t>(startName_);
    return true;
}

// The start tag just read ends with "/>": its name is dropped.
bool XmlScan::Empty()
{
    names_.resize(startName_);
    if (rootClosed_)
        return false;
    rootSeen_ = true;
    if (depth_ == 0)
        rootClosed_ = true;
    return true;
}

// More bytes of an end tag's name, compared with the innermost open
// element's where they stand.  A difference fails at the tag's '>'.
bool XmlScan::EndName(const unsigned char *p, size_t n)
{
    if (endLength_ + n > kMaxNameBytes)
        return false;
    if (!endDiffers_ &&
        (endLength_ + n > TopLength() || std::memcmp(names_.data() + starts_[depth_ - 1] + endLength_, p, n) != 0))
        endDiffers_ = true;
    endLength_ += n;
    return true;
}

bool XmlScan::Close()
{
    if (depth_ == 0 || endDiffers_ || endLength_ != TopLength())
        return false;
    names_.resize(starts_[--depth_]);
    if (depth_ == 0)
        rootClosed_ = true;
    return true;
}

bool XmlScan::Feed(const unsigned char *p, size_t n)
{
    constexpr size_t kMaxRun = static_cast<size_t>(kMaxTextBytes);
    const unsigned char *const end = p + n;
    while (p < end) {
        switch (state_) {
        case kText: {
            if (ref_ == kNoRef) {
                // Plain text; after the root only blanks.
                const unsigned char *q = rootClosed_ ? runOf(p, end, kBlankByte) : runUntil(p, end, kTextStop);
                run_ += static_cast<size_t>(q - p);
                if (run_ > kMaxRun)
                    return false;
                p = q;
                if (p == end)
                    return true;
            }
            const unsigned char c = *p++;
            if (c == 0)
                return false;
            if (c == '<') {
                if (ref_ != kNoRef)
                    return false;
                state_ = kLess;
                run_ = 0;
                break;
            }
            if (++run_ > kMaxRun || !Reference(c) || (rootClosed_ && !is(c, kBlankByte)))
                return false;
            break;
        }
        case kLess: {
            const unsigned char c = *p++;
            if (c == '/') {
                endLength_ = 0;
                endDiffers_ = depth_ == 0;
                state_ = kEndName;
                break;
            }
            if (c == '!') {
                state_ = kBang;
                break;
            }
            if (c == '?') {
                state_ = kPi;
                break;
            }
            if (!is(c, kNameByte))
                return false;
            startName_ = names_.size();
            names_.push_back(static_cast<char>(c));
            attributes_ = 0;
            state_ = kStartName;
            break;
        }
        case kStartName: {
            const unsigned char *q = runOf(p, end, kNameByte);
            const size_t length = static_cast<size_t>(q - p);
            if (names_.size() - startName_ + length > kMaxNameBytes)
                return false;
            names_.append(reinterpret_cast<const char *>(p), length);
            p = q;
            if (p == end)
                return true;
            state_ = kInTag;
        }
            [[fallthrough]];
        case kInTag: {
            p = runOf(p, end, kBlankByte);
            if (p == end)
                return true;
            const unsigned char c = *p++;
            if (c == '>') {
                state_ = kText;
                if (!Open())
                    return false;
                break;
            }
            if (c == '/') {
                state_ = kSlash;
                break;
            }
            if (c == 0 || c == '=' || c == '<' || ++attributes_ > kMaxAttributes)
                return false;
            state_ = kAttrName;
            run_ = 1;
            break;
        }
        case kAttrName: {
            const unsigned char *q = runOf(p, end, kNameByte);
            run_ += static_cast<size_t>(q - p);
            if (run_ > kMaxNameBytes)
                return false;
            p = q;
            if (p == end)
                return true;
            state_ = kAfterAttrName;
        }
            [[fallthrough]];
        case kAfterAttrName:
            p = runOf(p, end, kBlankByte);
            if (p == end)
                return true;
            if (*p++ != '=')
                return false;
            state_ = kBeforeValue;
            break;
        case kBeforeValue: {
            p = runOf(p, end, kBlankByte);
            if (p == end)
                return true;
            const unsigned char c = *p++;
            if (c != '"' && c != '\'')
                return false;
            quote_ = c;
            run_ = 0;
            state_ = kValue;
            break;
        }
        case kValue: {
            if (ref_ == kNoRef) {
                const unsigned char *q = runUntil(p, end, kValueStop);
                run_ += static_cast<size_t>(q - p);
                if (run_ > kMaxRun)
                    return false;
                p = q;
                if (p == end)
                    return true;
            }
            const unsigned char c = *p++;
            if (c == 0)
                return false;
            if (c == quote_) {
                if (ref_ != kNoRef)
                    return false;
                state_ = kInTag;
                break;
            }
            if (c == '<' || ++run_ > kMaxRun || !Reference(c))
                return false;
            break;
        }
        case kSlash:
            if (*p++ != '>')
                return false;
            state_ = kText;
            if (!Empty())
                return false;
            break;
        case kEndName: {
            const unsigned char *q = runOf(p, end, kNameByte);
            if (!EndName(p, static_cast<size_t>(q - p)))
                return false;
            p = q;
            if (p == end)
                return true;
            state_ = kAfterEndName;
        }
            [[fallthrough]];
        case kAfterEndName:
            p = runOf(p, end, kBlankByte);
            if (p == end)
                return true;
            if (*p++ != '>')
                return false;
            state_ = kText;
            if (!Close())
                return false;
            break;
        case kBang: {
            const unsigned char c = *p++;
            if (c == '-') {
                state_ = kBangDash;
                break;
            }
            if (c == '[' && rootSeen_ && !rootClosed_) {
                state_ = kCdataOpen;
                cdataMatched_ = 1;
                break;
            }
            return false; // <!DOCTYPE, <!ENTITY and the like: no DTD is read
        }
        case kBangDash:
            state_ = kComment;
            if (*p++ != '-')
                return false;
            break;
        case kComment:
            p = runUntil(p, end, kCommentStop);
            if (p == end)
                return true;
            if (*p++ == 0)
                return false;
            state_ = kCommentDash;
            break;
        case kCommentDash: {
            const unsigned char c = *p++;
            if (c == 0)
                return false;
            state_ = c == '-' ? kCommentDashDash : kComment;
            break;
        }
        case kCommentDashDash:
            if (*p++ != '>')
                return false; // "--" inside a comment
            state_ = kText;
            break;
        case kCdataOpen: {
            static const char kOpen[] = "[CDATA[";
            if (*p++ != static_cast<unsigned char>(kOpen[cdataMatched_]))
                return false;
            if (++cdataMatched_ == sizeof kOpen - 1) {
                state_ = kCdata;
                run_ = 0;
            }
            break;
        }
        case kCdata: {
            const unsigned char *q = runUntil(p, end, kCdataStop);
            run_ += static_cast<size_t>(q - p);
            if (run_ > kMaxRun)
                return false;
            p = q;
            if (p == end)
                return true;
            if (*p++ == 0)
                return false;
            state_ = kCdataBracket;
            if (++run_ > kMaxRun)
                return false;
            break;
        }
        case kCdataBracket: {
            const unsigned char c = *p++;
            if (c == 0)
                return false;
            state_ = c == ']' ? kCdataBrackets : kCdata;
            if (++run_ > kMaxRun)
                return false;
            break;
        }
        case kCdataBrackets: {
            const unsigned char c = *p++;
            if (c == 0)
                return false;
            if (c == '>')
                state_ = kText;
            else if (c != ']')
                state_ = kCdata;
            if (++run_ > kMaxRun)
                return false;
            break;
        }
        case kPi: {
            const unsigned char *q = runUntil(p, end, kPiStop);
            run_ += static_cast<size_t>(q - p);
            if (run_ > kMaxRun)
                return false;
            p = q;
            if (p == end)
                return true;
            if (*p++ == 0)
                return false;
            state_ = kPiQuestion;
            if (++run_ > kMaxRun)
                return false;
            break;
        }
        case kPiQuestion: {
            const unsigned char c = *p++;
            if (c == 0)
                return false;
            if (c == '>') {
                state_ = kText;
                run_ = 0;
            } else if (c != '?') {
                state_ = kPi;
            }
            if (++run_ > kMaxRun)
                return false;
            break;
        }
        }
    }
    return true;
}

} // namespace qv
