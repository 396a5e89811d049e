#include "protocol/xml_scan.h"

#include <cstring>
#include <utility>

#if defined(__SSE2__)
#  include <emmintrin.h>
#endif

namespace qv {
namespace {

using namespace limits;

// What each byte is to the scanner, one table lookup a byte.
enum : uint8_t {
    kBlankByte = 1,    // space, tab, CR, LF
    kNameByte = 2,     // may be in a name: not blank, not / > = <, not NUL
    kTextStop = 4,     // ends a plain run of text: NUL < &
    kValueStop = 8,    // ends a plain run of an attribute value: NUL < & " '
    kCommentStop = 16, // NUL -
    kCdataStop = 32,   // NUL ]
    kPiStop = 64,      // NUL ?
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

inline bool is(unsigned char c, uint8_t what)
{
    return (kClasses.of[c] & what) != 0;
}

// The end of the run from p of bytes that are `what` (runOf) or are not
// `stop` (runUntil).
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

// Names, texts and values, sixteen bytes at a time where the processor
// compares that many at once: the first byte of `stops` ends the run.
#if defined(__SSE2__)
// `Tail` finishes the run where fewer than sixteen bytes are left.
template <class Tail, class... Bytes>
inline const unsigned char *runUntilAny(const unsigned char *p, const unsigned char *end, Tail tail, Bytes... stops)
{
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i hit = _mm_setzero_si128();
        ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(stops))))), ...);
        if (const int bits = _mm_movemask_epi8(hit))
            return p + __builtin_ctz(static_cast<unsigned>(bits));
        p += 16;
    }
    return tail(p, end);
}
// A name ends at a blank, / > = < or NUL.  Sixteen bytes are sorted out in
// three comparisons that catch a few more (any byte up to 0x20, and '?'):
// each such byte is then looked up, and only one that is no name byte ends
// the run.
inline const unsigned char *nameRun(const unsigned char *p, const unsigned char *end)
{
    const __m128i upToSpace = _mm_set1_epi8(0x20), three = _mm_set1_epi8(3), angles = _mm_set1_epi8(0x3F),
                  slash = _mm_set1_epi8('/');
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, upToSpace), v);    // 0x00-0x20
        const __m128i marks = _mm_cmpeq_epi8(_mm_or_si128(v, three), angles); // < = > ?
        unsigned bits =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(low, marks), _mm_cmpeq_epi8(v, slash))));
        for (; bits; bits &= bits - 1) {
            const unsigned char *q = p + __builtin_ctz(bits);
            if (!is(*q, kNameByte))
                return q;
        }
        p += 16;
    }
    return runOf(p, end, kNameByte);
}
inline const unsigned char *textRun(const unsigned char *p, const unsigned char *end)
{
    if (p < end && *p == '<') // the text between two tags is mostly empty
        return p;
    const auto tail = [](const unsigned char *from, const unsigned char *to) { return runUntil(from, to, kTextStop); };
    return runUntilAny(p, end, tail, 0, '<', '&');
}
inline const unsigned char *valueRun(const unsigned char *p, const unsigned char *end)
{
    const auto tail = [](const unsigned char *from, const unsigned char *to) { return runUntil(from, to, kValueStop); };
    return runUntilAny(p, end, tail, 0, '<', '&', '"', '\'');
}
// Whether the n bytes at p are those of `name`, which may be read sixteen
// bytes on.
inline bool sameName(const unsigned char *p, const unsigned char *end, const char *name, size_t n)
{
    if (n <= 16 && end - p >= 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(name));
        const unsigned wanted = n == 16 ? 0xFFFFu : (1u << n) - 1;
        return (static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))) & wanted) == wanted;
    }
    return std::memcmp(p, name, n) == 0;
}
#else
inline bool sameName(const unsigned char *p, const unsigned char *, const char *name, size_t n)
{
    return std::memcmp(p, name, n) == 0;
}
inline const unsigned char *nameRun(const unsigned char *p, const unsigned char *end)
{
    return runOf(p, end, kNameByte);
}
inline const unsigned char *textRun(const unsigned char *p, const unsigned char *end)
{
    if (p < end && *p == '<')
        return p;
    return runUntil(p, end, kTextStop);
}
inline const unsigned char *valueRun(const unsigned char *p, const unsigned char *end)
{
    return runUntil(p, end, kValueStop);
}
#endif

} // namespace

void XmlScan::Reset()
{
    std::unique_ptr<char[]> names = std::move(names_);
    const size_t room = namesRoom_;
    *this = XmlScan();
    names_ = std::move(names);
    namesRoom_ = room;
}

// Room for n more bytes of names, and the pad after them.
void XmlScan::GrowNames(size_t n)
{
    const size_t needed = namesSize_ + (n > 16 ? n : 16) + kNamePad;
    size_t room = namesRoom_ ? namesRoom_ * 2 : 256;
    while (room < needed)
        room *= 2;
    std::unique_ptr<char[]> grown(new char[room]()); // the pad is read: zeroed, not left undefined
    if (namesSize_)
        std::memcpy(grown.get(), names_.get(), namesSize_);
    names_ = std::move(grown);
    namesRoom_ = room;
}

inline void XmlScan::AppendName(const unsigned char *p, size_t n, const unsigned char *end)
{
    if (namesSize_ + (n > 16 ? n : 16) + kNamePad > namesRoom_)
        GrowNames(n);
#if defined(__SSE2__)
    // A short name in one store; what it writes past the name lies in the pad.
    if (n <= 16 && end - p >= 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(names_.get() + namesSize_),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
        namesSize_ += n;
        return;
    }
#else
    (void)end;
#endif
    std::memcpy(names_.get() + namesSize_, p, n);
    namesSize_ += n;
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
    case kAmp: ref_ = c == '#' ? kHash : kNamed; return c != ';';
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
// the names, becomes the innermost open element's.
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
    namesSize_ = startName_;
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
    if (!endDiffers_ && (endLength_ + n > TopLength() || std::memcmp(Top() + endLength_, p, n) != 0))
        endDiffers_ = true;
    endLength_ += n;
    return true;
}

bool XmlScan::Close()
{
    if (depth_ == 0 || endDiffers_ || endLength_ != TopLength())
        return false;
    namesSize_ = starts_[--depth_];
    if (depth_ == 0)
        rootClosed_ = true;
    return true;
}

// Each state is a label that the one before jumps to directly: the state
// is stored only when a piece ends inside it, and a piece resumes there.
bool XmlScan::Feed(const unsigned char *p, size_t n)
{
    constexpr size_t kMaxRun = static_cast<size_t>(kMaxTextBytes);
    const unsigned char *const end = p + n;
    unsigned char c = 0;

// Stays in `state` for the next piece when this one has ended.
#define QV_XML_PIECE_ENDS_IN(state)                                                                                    \
  if (p == end) {                                                                                                      \
    state_ = state;                                                                                                    \
    return true;                                                                                                       \
  }

    switch (state_) {
    case kText: goto text;
    case kLess: goto less;
    case kStartName: goto startName;
    case kInTag: goto inTag;
    case kAttrName: goto attrName;
    case kAfterAttrName: goto afterAttrName;
    case kBeforeValue: goto beforeValue;
    case kValue: goto value;
    case kSlash: goto slash;
    case kEndName: goto endName;
    case kAfterEndName: goto afterEndName;
    case kBang: goto bang;
    case kBangDash: goto bangDash;
    case kComment: goto comment;
    case kCommentDash: goto commentDash;
    case kCommentDashDash: goto commentDashDash;
    case kCdataOpen: goto cdataOpen;
    case kCdata: goto cdata;
    case kCdataBracket: goto cdataBracket;
    case kCdataBrackets: goto cdataBrackets;
    case kPi: goto pi;
    case kPiQuestion: goto piQuestion;
    case kFailed: break;
    }
    goto fail;

text:
    if (ref_ == kNoRef) {
        // Plain text; after the root only blanks.
        const unsigned char *q = rootClosed_ ? runOf(p, end, kBlankByte) : textRun(p, end);
        run_ += static_cast<size_t>(q - p);
        if (run_ > kMaxRun)
            goto fail;
        p = q;
    }
    QV_XML_PIECE_ENDS_IN(kText);
    c = *p++;
    if (c == '<') {
        if (ref_ != kNoRef)
            goto fail;
        run_ = 0;
        goto less;
    }
    if (c == 0 || ++run_ > kMaxRun || !Reference(c) || (rootClosed_ && !is(c, kBlankByte)))
        goto fail;
    goto text;

less:
    QV_XML_PIECE_ENDS_IN(kLess);
    c = *p++;
    if (c == '/') {
        endLength_ = 0;
        endDiffers_ = depth_ == 0;
        goto endName;
    }
    if (c == '!')
        goto bang;
    if (c == '?')
        goto pi;
    if (!is(c, kNameByte))
        goto fail;
    startName_ = namesSize_;
    attributes_ = 0;
    --p; // the name's first byte is taken with the rest
    goto startName;

startName : {
    const unsigned char *q = nameRun(p, end);
    const size_t length = static_cast<size_t>(q - p);
    if (namesSize_ - startName_ + length > kMaxNameBytes)
        goto fail;
    AppendName(p, length, end);
    p = q;
    QV_XML_PIECE_ENDS_IN(kStartName);
    goto inTag;
}

inTag:
    if (p < end && *p == '>') { // what mostly follows a name or a value
        ++p;
        if (!Open())
            goto fail;
        goto text;
    }
    p = runOf(p, end, kBlankByte);
    QV_XML_PIECE_ENDS_IN(kInTag);
    c = *p++;
    if (c == '>') {
        if (!Open())
            goto fail;
        goto text;
    }
    if (c == '/')
        goto slash;
    if (c == 0 || c == '=' || c == '<' || ++attributes_ > kMaxAttributes)
        goto fail;
    run_ = 1;
    goto attrName;

attrName : {
    const unsigned char *q = nameRun(p, end);
    run_ += static_cast<size_t>(q - p);
    if (run_ > kMaxNameBytes)
        goto fail;
    p = q;
    QV_XML_PIECE_ENDS_IN(kAttrName);
    goto afterAttrName;
}

afterAttrName:
    if (p < end && *p == '=') {
        ++p;
        goto beforeValue;
    }
    p = runOf(p, end, kBlankByte);
    QV_XML_PIECE_ENDS_IN(kAfterAttrName);
    if (*p++ != '=')
        goto fail;
    goto beforeValue;

beforeValue:
    p = runOf(p, end, kBlankByte);
    QV_XML_PIECE_ENDS_IN(kBeforeValue);
    c = *p++;
    if (c != '"' && c != '\'')
        goto fail;
    quote_ = c;
    run_ = 0;
    goto value;

value:
    if (ref_ == kNoRef) {
        const unsigned char *q = valueRun(p, end);
        run_ += static_cast<size_t>(q - p);
        if (run_ > kMaxRun)
            goto fail;
        p = q;
    }
    QV_XML_PIECE_ENDS_IN(kValue);
    c = *p++;
    if (c == quote_) {
        if (ref_ != kNoRef)
            goto fail;
        goto inTag;
    }
    if (c == 0 || c == '<' || ++run_ > kMaxRun || !Reference(c))
        goto fail;
    goto value;

slash:
    QV_XML_PIECE_ENDS_IN(kSlash);
    if (*p++ != '>' || !Empty())
        goto fail;
    goto text;

endName : {
    // Mostly the whole name is here and is the innermost open element's.
    if (endLength_ == 0 && !endDiffers_ && depth_ > 0) {
        const size_t length = TopLength();
        if (static_cast<size_t>(end - p) > length && sameName(p, end, Top(), length) && !is(p[length], kNameByte)) {
            endLength_ = length;
            p += length;
            goto afterEndName;
        }
    }
    const unsigned char *q = nameRun(p, end);
    if (!EndName(p, static_cast<size_t>(q - p)))
        goto fail;
    p = q;
    QV_XML_PIECE_ENDS_IN(kEndName);
    goto afterEndName;
}

afterEndName:
    if (p < end && *p == '>') {
        ++p;
        if (!Close())
            goto fail;
        goto text;
    }
    p = runOf(p, end, kBlankByte);
    QV_XML_PIECE_ENDS_IN(kAfterEndName);
    if (*p++ != '>' || !Close())
        goto fail;
    goto text;

bang:
    QV_XML_PIECE_ENDS_IN(kBang);
    c = *p++;
    if (c == '-')
        goto bangDash;
    if (c == '[' && rootSeen_ && !rootClosed_) {
        cdataMatched_ = 1;
        goto cdataOpen;
    }
    goto fail; // <!DOCTYPE, <!ENTITY and the like: no DTD is read

bangDash:
    QV_XML_PIECE_ENDS_IN(kBangDash);
    if (*p++ != '-')
        goto fail;
    goto comment;

comment:
    p = runUntil(p, end, kCommentStop);
    QV_XML_PIECE_ENDS_IN(kComment);
    if (*p++ == 0)
        goto fail;
    goto commentDash;

commentDash:
    QV_XML_PIECE_ENDS_IN(kCommentDash);
    c = *p++;
    if (c == 0)
        goto fail;
    if (c == '-')
        goto commentDashDash;
    goto comment;

commentDashDash:
    QV_XML_PIECE_ENDS_IN(kCommentDashDash);
    if (*p++ != '>')
        goto fail; // "--" inside a comment
    goto text;

cdataOpen : {
    static const char kOpen[] = "[CDATA[";
    QV_XML_PIECE_ENDS_IN(kCdataOpen);
    if (*p++ != static_cast<unsigned char>(kOpen[cdataMatched_]))
        goto fail;
    if (++cdataMatched_ < sizeof kOpen - 1)
        goto cdataOpen;
    run_ = 0;
    goto cdata;
}

cdata : {
    const unsigned char *q = runUntil(p, end, kCdataStop);
    run_ += static_cast<size_t>(q - p);
    if (run_ > kMaxRun)
        goto fail;
    p = q;
    QV_XML_PIECE_ENDS_IN(kCdata);
    if (*p++ == 0 || ++run_ > kMaxRun)
        goto fail;
    goto cdataBracket;
}

cdataBracket:
    QV_XML_PIECE_ENDS_IN(kCdataBracket);
    c = *p++;
    if (c == 0 || ++run_ > kMaxRun)
        goto fail;
    if (c == ']')
        goto cdataBrackets;
    goto cdata;

cdataBrackets:
    QV_XML_PIECE_ENDS_IN(kCdataBrackets);
    c = *p++;
    if (c == 0 || ++run_ > kMaxRun)
        goto fail;
    if (c == '>')
        goto text;
    if (c == ']')
        goto cdataBrackets;
    goto cdata;

pi : {
    const unsigned char *q = runUntil(p, end, kPiStop);
    run_ += static_cast<size_t>(q - p);
    if (run_ > kMaxRun)
        goto fail;
    p = q;
    QV_XML_PIECE_ENDS_IN(kPi);
    if (*p++ == 0 || ++run_ > kMaxRun)
        goto fail;
    goto piQuestion;
}

piQuestion:
    QV_XML_PIECE_ENDS_IN(kPiQuestion);
    c = *p++;
    if (c == 0)
        goto fail;
    if (c == '>') {
        run_ = 1; // the '>' counts towards the text that follows
        goto text;
    }
    if (++run_ > kMaxRun)
        goto fail;
    if (c == '?')
        goto piQuestion;
    goto pi;

fail:
    state_ = kFailed; // and stays so: no piece after a bad one passes
    return false;

#undef QV_XML_PIECE_ENDS_IN
}

} // namespace qv
