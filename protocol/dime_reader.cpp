/*
 * Cuts a DIME byte stream into steps, resuming wherever the last piece stopped. Next collects the
 * 12 header bytes, has Parse decode them, and then hands out each field's bytes and its padding;
 * Advance picks the next field whenever both are used up. The caller repeats Next until its piece
 * is consumed, as one call returns bytes of one kind only.
 */
#include "protocol/dime_reader.h"

#include <algorithm>
#include <cstring>

namespace qv {
namespace {

// Bytes needed to reach a multiple of four: 3 for 5, 0 for 8.
unsigned long long pad4(unsigned long long n)
{
    return (4 - n % 4) % 4;
}
size_t be16(const unsigned char *b)
{
    return static_cast<size_t>((b[0] << 8) | b[1]);
}
unsigned long long be32(const unsigned char *b)
{
    return (static_cast<unsigned long long>(b[0]) << 24) | (static_cast<unsigned long long>(b[1]) << 16) |
           (static_cast<unsigned long long>(b[2]) << 8) | b[3];
}

} // namespace

void DimeReader::Parse()
{
    // The version is the top five bits: 0x0C gives version 1 with begins set.
    const unsigned char flags = head_[0];
    header_.version = flags >> 3;
    header_.begins = (flags & 0x04) != 0;
    header_.ends = (flags & 0x02) != 0;
    header_.chunked = (flags & 0x01) != 0;
    header_.typeFormat = head_[1] >> 4;
    header_.optionsLength = be16(head_ + 2);
    header_.idLength = be16(head_ + 4);
    header_.typeLength = be16(head_ + 6);
    header_.dataLength = be32(head_ + 8);
    ++chunks_;
    // Whether this chunk continues a record is told by the previous header's flag, so
    // chunkedBefore_ is updated only after this.
    continues_ = chunkedBefore_;
    if (!continues_)
        ++records_;
    chunkedBefore_ = header_.chunked;
}

bool DimeReader::Advance()
{
    for (;;) {
        switch (field_) {
        case Field::kHead:
            field_ = Field::kOptions;
            left_ = header_.optionsLength;
            break;
        case Field::kOptions:
            field_ = Field::kId;
            left_ = header_.idLength;
            break;
        case Field::kId:
            field_ = Field::kType;
            left_ = header_.typeLength;
            break;
        case Field::kType:
            field_ = Field::kData;
            left_ = header_.dataLength;
            break;
        case Field::kData:
        case Field::kAfterLast:
            field_ = header_.ends ? Field::kAfterLast : Field::kHead;
            // header_ stays as it is, so the caller can still ask about the chunk that just ended.
            held_ = 0;
            return true;
        }
        pad_ = pad4(left_);
        // Empty fields are passed over: with only 5 data bytes announced, the loop goes from kHead
        // to kData, left_ 5 and pad_ 3.
        if (left_)
            return false;
    }
}

size_t DimeReader::Next(const unsigned char *p, size_t n, Step &step)
{
    step = Step();
    step.data = p;
    switch (field_) {
    case Field::kAfterLast:
        step.part = Part::kAfterLast;
        step.size = n;
        return n;
    case Field::kHead: {
        const size_t take = std::min(n, sizeof head_ - held_);
        std::memcpy(head_ + held_, p, take);
        held_ += take;
        step.size = take;
        if (held_ == sizeof head_) {
            Parse();
            step.part = Part::kHeader;
            step.recordEnds = Advance();
        }
        return take;
    }
    case Field::kOptions:
    case Field::kId:
    case Field::kType:
    case Field::kData: break;
    }
    if (left_) {
        // Indexed by Field's values, so the order must match that enum.
        static const Part kParts[] = {Part::kMore, Part::kOptions, Part::kId, Part::kType, Part::kData};
        step.part = kParts[static_cast<int>(field_)];
        // Compared in 64 bits, so a large left_ is not cut before the smaller value is taken.
        step.size = static_cast<size_t>(std::min<unsigned long long>(n, left_));
        left_ -= step.size;
    } else {
        step.part = Part::kPadding;
        step.size = static_cast<size_t>(std::min<unsigned long long>(n, pad_));
        pad_ -= step.size;
    }
    // Padding still due keeps the field open, and the next call takes it.
    if (!left_ && !pad_)
        step.recordEnds = Advance();
    return step.size;
}

} // namespace qv
