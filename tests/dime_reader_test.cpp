// The DIME record reader and the body checks built on it, on their own:
// what the reader tells of each message, and the verdict on each body, are
// the same whole, split in two at every byte position and fed a byte at a
// time.
#include "protocol/body_scan.h"
#include "protocol/dime_reader.h"
#include "protocol/limits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qv::BodyScan;
using qv::DimeReader;
using namespace qv::limits;

// The flags take the low three bits of a record's first byte and the version sits above them, so
// version 1 with kMB | kME gives 8 | 6 = 0x0E.
enum : unsigned char { kCF = 1, kME = 2, kMB = 4 };

// One DIME record: version 1 unless told, each field padded to four bytes.
std::string record(unsigned char flags, const std::string &options, const std::string &id, const std::string &type,
                   const std::string &data, unsigned version = 1)
{
    std::string r;
    r += static_cast<char>((version << 3) | flags);
    r += static_cast<char>(0x10);
    // Writes the low `bytes` bytes of v, most significant first: be(5, 2) appends 00 05. A value
    // too wide for its field loses its high bits without notice.
    auto be = [&](size_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i)
            r += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    // The lengths bring the header to 12 bytes, with the data length in the last four. The sizes
    // test below cuts at byte 8 to put in its own, so the order and widths here must hold.
    be(options.size(), 2);
    be(id.size(), 2);
    be(type.size(), 2);
    be(data.size(), 4);
    for (const std::string *f : {&options, &id, &type, &data}) {
        r += *f;
        // Padding is not counted in the length fields. The outer % 4 keeps a field that is already
        // a multiple of four from gaining four more: size 5 gets 3 bytes, size 8 gets (4 - 0) % 4
        // = 0.
        r.append((4 - f->size() % 4) % 4, '\0');
    }
    return r;
}

// The pieces that begin at `cuts` (and at 0) of `bytes`.
std::vector<std::string> piecesOf(const std::string &bytes, const std::vector<size_t> &cuts)
{
    // The cuts must ascend and stay within `bytes`, as `to - from` is unsigned. No cuts give one
    // piece, the whole; a cut at 2 makes "ab" and "cde" of "abcde".
    std::vector<std::string> pieces;
    size_t from = 0;
    for (size_t to : cuts) {
        pieces.push_back(bytes.substr(from, to - from));
        from = to;
    }
    pieces.push_back(bytes.substr(from));
    return pieces;
}

// Every way of feeding `bytes` the tests take: whole, in two at each
// position, a byte at a time.
std::vector<std::vector<size_t>> feedings(const std::string &bytes)
{
    // The one empty list of cuts stands for the message fed whole. A message of n bytes, n at
    // least 1, gets n + 1 feedings: this one, n - 1 single cuts and the byte-at-a-time one.
    std::vector<std::vector<size_t>> all = {{}};
    std::vector<size_t> everyByte;
    for (size_t at = 1; at < bytes.size(); ++at) {
        all.push_back({at});
        everyByte.push_back(at);
    }
    all.push_back(everyByte);
    return all;
}

// What the reader tells of a message: one line per record ("header" with
// its fields, then each part's bytes joined, "end" after its last byte).
std::string readingOf(const std::vector<std::string> &pieces)
{
    DimeReader reader;
    std::string out, part;
    DimeReader::Part last = DimeReader::Part::kMore;
    // Writes out the bytes gathered for the part that has just finished, labelled by its value in
    // the Part enum, so kNames must follow that enum's order. Padding shows as a count because its
    // bytes are NULs.
    auto flush = [&] {
        static const char *const kNames[] = {"", "", "options", "id", "type", "data", "padding", "after"};
        if (!part.empty() || last == DimeReader::Part::kPadding)
            out += std::string(" ") + kNames[static_cast<int>(last)] + "[" +
                   (last == DimeReader::Part::kPadding ? std::to_string(part.size()) : part) + "]";
        part.clear();
    };
    for (const std::string &piece : pieces) {
        const auto *p = reinterpret_cast<const unsigned char *>(piece.data());
        size_t n = piece.size();
        while (n) {
            DimeReader::Step step;
            const size_t took = reader.Next(p, n, step);
            // Each call must take at least one byte, no more than it was offered, and point the
            // step at exactly those bytes. Anything else ends the reading with a text that matches
            // no expected row, and a call that takes nothing cannot loop for ever.
            if (took == 0 || took > n || step.data != p || step.size != took)
                return "the reader took " + std::to_string(took) + " of " + std::to_string(n);
            p += took;
            n -= took;
            // Bytes are written out only when the part changes, not when a piece ends, so a field
            // cut in two still reads as one.
            if (step.part != last)
                flush();
            last = step.part;
            if (step.part == DimeReader::Part::kHeader) {
                // The expected rows number records from 0 but count chunks from 1 through the
                // whole message: a plain record followed by one in two chunks reads record 0, 1, 1
                // and chunk 1, 2, 3.
                const qv::DimeHeader &h = reader.Header();
                out += "header v" + std::to_string(h.version) + (h.begins ? " MB" : "") + (h.ends ? " ME" : "") +
                       (h.chunked ? " CF" : "") + " record " + std::to_string(reader.Record()) + " chunk " +
                       std::to_string(reader.Chunks()) + (reader.Continues() ? " continues" : "") + ":";
                last = DimeReader::Part::kMore;
            } else if (step.part != DimeReader::Part::kMore) {
                part.append(reinterpret_cast<const char *>(step.data), step.size);
            }
            // Tested apart from the part's kind, since a record with no fields ends on the very
            // step that reports its header.
            if (step.recordEnds) {
                flush();
                out += " end\n";
                // Without this reset a record that ended in padding would leave `last` at
                // kPadding, and the next flush would add a false "padding[0]".
                last = DimeReader::Part::kMore;
            }
        }
    }
    // Writes what no record end has flushed: the data of a cut message, or the bytes after the
    // last record.
    flush();
    return out + (reader.Ended() ? "ended" : "not ended");
}

// The cut rows count from the 12-byte header: 7 bytes stop inside it, so nothing is reported,
// while 15 leave three bytes of data, "abc".
TEST(DimeReader, EachMessageReadsTheSameWhereverItIsSplit)
{
    struct Row {
        const char *what;
        std::string message, reading;
    } rows[] = {
        {"one record, every field", record(kMB | kME, "opt", "cid:1", "text/xml", "<a/>"),
         "header v1 MB ME record 0 chunk 1: options[opt] padding[1] id[cid:1] padding[3] type[text/xml] data[<a/>]"
         " end\nended"},
        {"empty fields", record(kMB | kME, "", "", "", ""), "header v1 MB ME record 0 chunk 1: end\nended"},
        {"two records, the second chunked",
         record(kMB, "", "", "t", "<e/>") + record(kCF, "", "id", "", "12345") + record(kME, "", "", "", "678"),
         "header v1 MB record 0 chunk 1: type[t] padding[3] data[<e/>] end\n"
         "header v1 CF record 1 chunk 2: id[id] padding[2] data[12345] padding[3] end\n"
         "header v1 ME record 1 chunk 3 continues: data[678] padding[1] end\nended"},
        {"bytes after the last record", record(kMB | kME, "", "", "", "ab") + "junk",
         "header v1 MB ME record 0 chunk 1: data[ab] padding[2] end\n after[junk]ended"},
        {"a message cut in its header", record(kMB | kME, "", "", "", "").substr(0, 7), "not ended"},
        {"a message cut in its data", record(kMB | kME, "", "", "", "abcdef").substr(0, 15),
         "header v1 MB ME record 0 chunk 1: data[abc]not ended"},
        {"another version, read alike", record(kMB | kME, "", "", "", "x", 2),
         "header v2 MB ME record 0 chunk 1: data[x] padding[3] end\nended"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        for (const std::vector<size_t> &cuts : feedings(row.message))
            ASSERT_EQ(readingOf(piecesOf(row.message, cuts)), row.reading)
                << cuts.size() << " cuts, the first at " << (cuts.empty() ? 0 : cuts[0]);
    }
}

const char *nameOf(BodyScan::Verdict v)
{
    return v == BodyScan::kFine ? "fine" : v == BodyScan::kBadXml ? "bad XML" : "bad DIME";
}

// The verdict on a DIME body fed in `pieces`, "fine" only when it is whole.
std::string bodyVerdict(const std::vector<std::string> &pieces)
{
    BodyScan scan;
    // True makes the scan read the body as DIME records; the plain-body test passes false.
    scan.Start(true);
    for (const std::string &piece : pieces) {
        const BodyScan::Verdict v = scan.Feed(reinterpret_cast<const unsigned char *>(piece.data()), piece.size());
        // The first bad verdict is final here; later pieces are not fed.
        if (v != BodyScan::kFine)
            return nameOf(v);
    }
    // kFine from Feed says only that nothing is wrong so far. A body cut at 20 bytes, 12 of header
    // and 8 of envelope, never fails, and only Complete() tells that it is unfinished.
    return scan.Complete() ? "fine" : "not complete";
}

TEST(BodyScan, EachDimeBodyHasItsVerdictWhereverItIsSplit)
{
    const std::string envelope = "<e:Envelope><e:Body/></e:Envelope>\r\n";
    // The envelope and all but one of the records a message may have.
    std::string manyRecords = record(kMB, "", "", "", envelope);
    // Adds the limit minus 2 records to the envelope's one. Were the limit 5, i would run 2, 3, 4
    // and make four records, so one more reaches the limit and two pass it.
    for (unsigned i = 2; i < kMaxDimeRecords; ++i)
        manyRecords += record(0, "", "cid", "", "x");
    // In the chunked row the envelope is split after "<e:Envelop", so the XML check must carry on
    // across records. A record without kCF closes a chunked run.
    struct Row {
        const char *what;
        std::string body;
        std::string verdict;
    } rows[] = {
        {"an envelope alone", record(kMB | kME, "", "", "t", envelope), "fine"},
        {"an envelope and an attachment", record(kMB, "", "", "t", envelope) + record(kME, "o", "cid:1", "b", "data"),
         "fine"},
        {"a chunked envelope and a chunked attachment",
         record(kMB | kCF, "", "", "t", envelope.substr(0, 10)) + record(0, "", "", "", envelope.substr(10)) +
             record(kCF, "", "cid:1", "b", "da") + record(kME, "", "", "", "ta"),
         "fine"},
        {"records at the limit", manyRecords + record(kME, "", "", "", "x"), "fine"},
        {"records beyond the limit", manyRecords + record(0, "", "", "", "x") + record(kME, "", "", "", "x"),
         "bad DIME"},
        {"version 2", record(kMB | kME, "", "", "", envelope, 2), "bad DIME"},
        {"no begin-of-message flag", record(kME, "", "", "", envelope), "bad DIME"},
        {"a second begin-of-message flag", record(kMB, "", "", "", envelope) + record(kMB | kME, "", "", "", "x"),
         "bad DIME"},
        {"the last record chunked", record(kMB | kME | kCF, "", "", "", envelope), "bad DIME"},
        {"bytes after the last record", record(kMB | kME, "", "", "", envelope) + "\r\n", "bad DIME"},
        {"an envelope whose record ends before its root",
         record(kMB, "", "", "", "<e>") + record(kME, "", "", "", "</e>"), "bad DIME"},
        {"an envelope of bad XML", record(kMB | kME, "", "", "", "<e></f>"), "bad XML"},
        {"a message that ends inside a record", record(kMB | kME, "", "", "", envelope).substr(0, 20), "not complete"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Each body is scanned about once per byte it has, so the work grows with the square of
        // its length; the rows at the record limit weigh most.
        for (const std::vector<size_t> &cuts : feedings(row.body))
            ASSERT_EQ(bodyVerdict(piecesOf(row.body, cuts)), row.verdict)
                << cuts.size() << " cuts, the first at " << (cuts.empty() ? 0 : cuts[0]);
    }
}

// The sizes a record announces, judged from its header before its data
// comes: the envelope within kMaxMessageBytes, an attachment within
// kMaxAttachmentBytes over all its chunks.
TEST(BodyScan, AnnouncedSizesAreJudgedFromTheHeader)
{
    auto header = [](unsigned char flags, unsigned long long size) {
        // Keeps the flags and the three zero lengths of an empty record, then writes `size` as the
        // data length. The size must fit in 32 bits, as only its low four bytes are written.
        std::string h = record(flags, "", "", "", "").substr(0, 8);
        for (int i = 3; i >= 0; --i)
            h += static_cast<char>((size >> (8 * i)) & 0xFF);
        return h;
    };
    const std::string envelope = record(kMB, "", "", "", "<e/>");
    // In the last row neither chunk is over the cap alone: 4 bytes and then the cap minus 3 make
    // the cap plus 1, so the sizes must be summed over the chunks.
    struct Row {
        const char *what;
        std::string body;
        BodyScan::Verdict verdict;
    } rows[] = {
        {"an envelope at the cap", header(kMB, kMaxMessageBytes), BodyScan::kFine},
        {"an envelope beyond the cap", header(kMB, kMaxMessageBytes + 1), BodyScan::kBadDime},
        {"an attachment at the cap", envelope + header(kME, kMaxAttachmentBytes), BodyScan::kFine},
        {"an attachment beyond the cap over two chunks",
         envelope + record(kCF, "", "", "", "abcd") + header(kME, kMaxAttachmentBytes - 3), BodyScan::kBadDime},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        BodyScan scan;
        scan.Start(true);
        // Only Feed's verdict is compared. The announced data never comes, so Complete() has no
        // place here.
        EXPECT_STREQ(nameOf(scan.Feed(reinterpret_cast<const unsigned char *>(row.body.data()), row.body.size())),
                     nameOf(row.verdict));
    }
}

TEST(BodyScan, APlainBodyIsOneDocument)
{
    // Line ends after the root are accepted and a second root is not. An unclosed root is no error
    // in itself, just a document that is not complete.
    for (const auto &[body, verdict] : std::vector<std::pair<std::string, std::string>>{
             {"<e/>\r\n", "fine"}, {"<e>", "not complete"}, {"<e/><f/>", "bad XML"}}) {
        SCOPED_TRACE(body);
        BodyScan scan;
        scan.Start(false);
        const BodyScan::Verdict v = scan.Feed(reinterpret_cast<const unsigned char *>(body.data()), body.size());
        EXPECT_EQ(v != BodyScan::kFine ? nameOf(v) : scan.Complete() ? "fine" : "not complete", verdict);
    }
}

} // namespace
