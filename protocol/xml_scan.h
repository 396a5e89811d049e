// The markup of one XML document, followed as its bytes arrive in pieces
// split anywhere, for what the runtime's parser would let pass: end tags
// that do not match their start tags, a second root or anything but blanks
// after the root, a DTD, a NUL character (as a byte or a reference), a
// character reference beyond U+10FFFF, and the limits of limits.h
// (kMaxDepth levels, kMaxAttributes attributes an element, kMaxNameBytes a
// name, kMaxTextBytes of text in one run).
//
// It keeps only what its checks need: the names of the open elements, one
// after another in one buffer, and a few counters.  Runs of text, values
// and names are taken a span at a time and names are compared in place, so
// that a message costs little beside the runtime's own parse.
#ifndef QV2_PROTOCOL_XML_SCAN_H
#define QV2_PROTOCOL_XML_SCAN_H

#include "protocol/limits.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qv {

class XmlScan {
public:
    // False from the first byte that breaks a rule on.
    bool Feed(const unsigned char *p, size_t n);
    // The root element has been closed; what followed it was blank.
    bool Complete() const { return rootClosed_ && state_ == kText && ref_ == kNoRef; }
    // Ready for the next document; the names' buffer is kept.
    void Reset();

private:
    enum State : uint8_t {
        kText,
        kLess,
        kStartName,
        kInTag,
        kAttrName,
        kAfterAttrName,
        kBeforeValue,
        kValue,
        kSlash,
        kEndName,
        kAfterEndName,
        kBang,
        kBangDash,
        kComment,
        kCommentDash,
        kCommentDashDash,
        kCdataOpen,
        kCdata,
        kCdataBracket,
        kCdataBrackets,
        kPi,
        kPiQuestion,
        kFailed
    };
    enum Ref : uint8_t { kNoRef, kAmp, kHash, kDec, kHexMark, kHex, kNamed };

    bool Reference(unsigned char c);
    bool Open();
    bool Empty();
    bool Close();
    bool EndName(const unsigned char *p, size_t n);
    size_t TopLength() const { return namesSize_ - starts_[depth_ - 1]; }
    const char *Top() const { return names_.get() + starts_[depth_ - 1]; }
    void AppendName(const unsigned char *p, size_t n, const unsigned char *end);
    void GrowNames(size_t n);

    State state_ = kText;
    Ref ref_ = kNoRef;
    bool rootSeen_ = false, rootClosed_ = false;
    // The open elements' names, then the one being read; kNamePad bytes
    // after namesSize_ are always there to be read, sixteen at a time.
    static constexpr size_t kNamePad = 16;
    std::unique_ptr<char[]> names_;
    size_t namesSize_ = 0, namesRoom_ = 0;
    uint32_t starts_[limits::kMaxDepth] = {}; // where each open element's name begins in names_
    unsigned depth_ = 0;
    size_t startName_ = 0;    // where the start tag being read put its name in names_
    size_t endLength_ = 0;    // bytes of the end tag's name read so far
    bool endDiffers_ = false; // they are not those of the innermost open element's name
    size_t run_ = 0;          // bytes of the text, value or name being read, as the limits count them
    unsigned attributes_ = 0;
    unsigned char quote_ = 0;
    uint8_t cdataMatched_ = 0;
    uint32_t refValue_ = 0;
    size_t refLength_ = 0;
};

} // namespace qv

#endif
