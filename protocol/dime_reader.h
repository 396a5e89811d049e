// The records of one DIME message, read as its bytes arrive in pieces split
// anywhere: each record's 12-byte header, then its options, id, type and
// data, each padded to four bytes.  It judges nothing; what a reader makes
// of a record (the input guard's limits, the wire trace's summary) is its
// own.  One chunked record's chunks each have a header; the reader tells
// which chunk continues a record and which begins one.
#ifndef QV2_PROTOCOL_DIME_READER_H
#define QV2_PROTOCOL_DIME_READER_H

#include <cstddef>
#include <cstdint>

namespace qv {

struct DimeHeader {
    unsigned version = 0;    // 1 for the DIME of today
    bool begins = false;     // MB: the message's first record
    bool ends = false;       // ME: its last
    bool chunked = false;    // CF: the record goes on in the next chunk
    unsigned typeFormat = 0; // TNF
    size_t optionsLength = 0, idLength = 0, typeLength = 0;
    unsigned long long dataLength = 0;
};

class DimeReader {
public:
    enum class Part {
        kMore,      // bytes of a header that is not whole yet
        kHeader,    // the header's last bytes: Header() is the record's
        kOptions,   // bytes of the options field
        kId,        // of the id
        kType,      // of the type
        kData,      // of the data
        kPadding,   // padding after a field
        kAfterLast, // bytes after the last record (ME) ended
    };
    struct Step {
        Part part = Part::kMore;
        const unsigned char *data = nullptr; // the bytes taken, in the piece given
        size_t size = 0;
        bool recordEnds = false; // the chunk's last byte was among them
    };

    // Takes the next step's bytes from the n > 0 bytes at p (at least one);
    // returns how many it took.
    size_t Next(const unsigned char *p, size_t n, Step &step);

    // The header of the chunk being read, from its kHeader step on.
    const DimeHeader &Header() const { return header_; }
    // Headers read so far, the current one included (1 for the first).
    unsigned long long Chunks() const { return chunks_; }
    // The record the current chunk belongs to: 0 for the first (the SOAP envelope).
    unsigned long long Record() const { return records_ ? records_ - 1 : 0; }
    // The current chunk continues a chunked record (the chunk before had CF).
    bool Continues() const { return continues_; }
    // The last record has been read to its end.
    bool Ended() const { return field_ == Field::kAfterLast; }

private:
    enum class Field { kHead, kOptions, kId, kType, kData, kAfterLast };

    void Parse();
    bool Advance(); // to the next field with bytes; true when the chunk has ended

    Field field_ = Field::kHead;
    unsigned char head_[12] = {};
    size_t held_ = 0;
    unsigned long long left_ = 0, pad_ = 0; // of the field being read
    DimeHeader header_;
    unsigned long long chunks_ = 0, records_ = 0;
    bool continues_ = false, chunkedBefore_ = false;
};

} // namespace qv

#endif
