// What the body of one message may be, judged as its bytes arrive in
// pieces: one XML document (XmlScan), or DIME records (version 1, at most
// kMaxDimeRecords records and kMaxDimeChunks chunks, the first record's
// data an XML document within kMaxMessageBytes, each other record within
// kMaxAttachmentBytes, no byte after the last record).
#ifndef QV2_PROTOCOL_BODY_SCAN_H
#define QV2_PROTOCOL_BODY_SCAN_H

#include "protocol/dime_reader.h"
#include "protocol/xml_scan.h"

#include <cstddef>

namespace qv {

class BodyScan {
public:
    enum Verdict { kFine, kBadXml, kBadDime };

    // A new body, of DIME records or not.
    void Start(bool dime);
    // The verdict on the body so far; after one that is not kFine, feed no more.
    Verdict Feed(const unsigned char *p, size_t n);
    // The body has ended where its framing says: the root element closed, or
    // the last DIME record read.
    bool Complete() const { return dime_ ? dime_.reader.Ended() : xml_.Complete(); }

private:
    struct Dime {
        bool on = false;
        DimeReader reader;
        unsigned long long recordBytes = 0; // of the record being read, over its chunks
        explicit operator bool() const { return on; }
    };

    bool DimeHeader();
    bool DimeRecordEnd();

    XmlScan xml_;
    Dime dime_;
};

} // namespace qv

#endif
