/*
 * Judges a message body piece by piece, keeping its state between calls. Plain XML goes straight
 * to xml_; a DIME body is cut into steps by the reader, each chunk header is checked before its
 * data is looked at, and only the first record's data reaches xml_. Start must come before each
 * new body.
 */
#include "protocol/body_scan.h"

#include "protocol/limits.h"

namespace qv {

using namespace limits;

void BodyScan::Start(bool dime)
{
    xml_.Reset();
    dime_ = Dime();
    dime_.on = dime;
}

// A chunk's header: its version, its place and the sizes it announces.
bool BodyScan::DimeHeader()
{
    const DimeReader &r = dime_.reader;
    const qv::DimeHeader &h = r.Header();
    if (h.version != 1)
        return false;
    if (h.begins != (r.Chunks() == 1)) // begin-of-message on the first record only
        return false;
    // Chunks() counts from 1 and Record() from 0, hence the different comparisons.
    if (r.Chunks() > kMaxDimeChunks || r.Record() >= kMaxDimeRecords)
        return false;
    if (!r.Continues())
        dime_.recordBytes = 0;
    // Summed over a record's chunks, so splitting it does not get round the cap.
    dime_.recordBytes += h.dataLength;
    const unsigned long long cap =
        r.Record() == 0 ? kMaxMessageBytes : static_cast<unsigned long long>(kMaxAttachmentBytes);
    if (dime_.recordBytes > cap)
        return false;
    // The message's last chunk cannot promise another.
    return !(h.ends && h.chunked);
}

// A chunk has been read: the envelope's record ends with its document.
bool BodyScan::DimeRecordEnd()
{
    const DimeReader &r = dime_.reader;
    return r.Record() != 0 || r.Header().chunked || xml_.Complete();
}

BodyScan::Verdict BodyScan::Feed(const unsigned char *p, size_t n)
{
    if (!dime_)
        return xml_.Feed(p, n) ? kFine : kBadXml;
    DimeReader &r = dime_.reader;
    while (n) {
        DimeReader::Step step;
        const size_t took = r.Next(p, n, step);
        p += took;
        n -= took;
        switch (step.part) {
        case DimeReader::Part::kAfterLast: return kBadDime;
        case DimeReader::Part::kHeader:
            if (!DimeHeader())
                return kBadDime;
            break;
        case DimeReader::Part::kData:
            if (r.Record() == 0 && !xml_.Feed(step.data, step.size))
                return kBadXml;
            break;
        default: break;
        }
        // Outside the switch because a chunk with no fields ends at its header step.
        if (step.recordEnds && !DimeRecordEnd())
            return kBadDime;
    }
    return kFine;
}

} // namespace qv
