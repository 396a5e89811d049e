// The XML scanner of the input guard on its own: each document of the
// table gets the same verdict whole, split in two at every byte position
// and fed a byte at a time.
#include "protocol/limits.h"
#include "protocol/xml_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace qv::limits;

// A document is kRefused when Feed turns down one of its pieces. It is kUnfinished when the pieces
// were accepted but Complete() is false at the end, which leaves open that more bytes could finish
// it.
enum Verdict { kWellFormed, kUnfinished, kRefused };

// Turns a verdict into a word, so that a failed string comparison in the tests prints "refused"
// rather than an enum number.
const char *nameOf(Verdict v)
{
    return v == kWellFormed ? "well-formed" : v == kUnfinished ? "unfinished" : "refused";
}

// The verdict on `doc` fed in the pieces that begin at `cuts` (and at 0).
Verdict verdictOf(const std::string &doc, const std::vector<size_t> &cuts)
{
    // A fresh scanner for this call keeps the state of one document or split out of the next.
    qv::XmlScan scan;
    const auto *p = reinterpret_cast<const unsigned char *>(doc.data());
    size_t from = 0;
    std::vector<size_t> ends = cuts;
    // With the document's size added, the list holds the end of each piece, and each end is the
    // next piece's start. For "<a>" with cuts {1, 2} the pieces are [0,1), [1,2) and [2,3). Cuts
    // must ascend and stay within the document, or the unsigned `to - from` wraps.
    ends.push_back(doc.size());
    for (size_t to : ends) {
        // The empty document still makes one call here, with zero bytes, and its row expects that
        // call to succeed. After a refusal the remaining pieces are not fed.
        if (!scan.Feed(p + from, to - from))
            return kRefused;
        from = to;
    }
    return scan.Complete() ? kWellFormed : kUnfinished;
}

std::string repeat(const std::string &s, size_t n)
{
    std::string r;
    for (size_t i = 0; i < n; ++i)
        r += s;
    return r;
}

// The attribute names differ, so a refusal comes from their number and not from a repeated name.
// The leading blank lets the result follow "<a" directly: attributes(2) gives ` a0="v" a1="v"`.
std::string attributes(size_t n)
{
    std::string r;
    for (size_t i = 0; i < n; ++i)
        r += " a" + std::to_string(i) + "=\"v\"";
    return r;
}

// The document is a std::string because some rows hold NUL bytes, and verdictOf goes by its size,
// not by a terminator.
struct Row {
    const char *what;
    std::string doc;
    Verdict verdict;
};

std::vector<Row> rows()
{
    // Exactly at the limit; the rows beyond it append one more 'n'.
    const std::string longName(kMaxNameBytes, 'n');
    // Rows with a NUL byte give the length explicitly, since a plain literal would end at the NUL:
    // "<a>\0</a>" is 8 bytes. 4294967296 is 2 to the 32nd, which a 32-bit accumulator would reduce
    // to 0. An empty element inside kMaxDepth open ones is accepted, so it takes up no level. The
    // last row keeps the length of the end tag's name equal and changes its final byte, so
    // comparing lengths or beginnings would not be enough.
    return {
        {"an empty root", "<a/>", kWellFormed},
        {"a root with text", "<a>text</a>", kWellFormed},
        {"an envelope as a sender writes it",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"urn:e\">"
         "<SOAP-ENV:Body><qv2:r xsi:type='xsd:int'>1</qv2:r></SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n",
         kWellFormed},
        {"blanks inside tags and after the root", "<a \t\r\nx = \"1\"\n></a >\r\n \t", kWellFormed},
        {"an upper-case hexadecimal mark", "<a>&#X41;</a>", kRefused},
        {"references of every kind", "<a x=\"&quot;&#34;\">&amp;&#65;&#x41;&#x10FFFF;&lt;</a>", kWellFormed},
        {"a comment, a CDATA section and a processing instruction",
         "<!-- before --><a><!-- a - b --><![CDATA[<x> ]] ]>]]><?pi data?></a><!-- after -->", kWellFormed},
        {"nested elements with the same name", "<a><a><a/></a></a>", kWellFormed},
        {"only the start", "<a>", kUnfinished},
        {"an end tag cut", "<a></a", kUnfinished},
        {"a reference cut", "<a>&am", kUnfinished},
        {"nothing", "", kUnfinished},
        {"an end tag of another name", "<a></b>", kRefused},
        {"an end tag longer than the start tag", "<a></ab>", kRefused},
        {"an end tag shorter than the start tag", "<ab></a>", kRefused},
        {"an end tag of the outer element", "<a><b></a></b>", kRefused},
        {"an end tag with nothing open", "</a>", kRefused},
        {"an empty end tag", "<a></>", kRefused},
        {"a second root", "<a/><b/>", kRefused},
        {"text after the root", "<a/>x", kRefused},
        {"a reference after the root", "<a/>&#32;", kRefused},
        {"a DTD", "<!DOCTYPE a [<!ENTITY x \"y\">]><a/>", kRefused},
        {"a NUL byte in text", std::string("<a>\0</a>", 8), kRefused},
        {"a NUL byte in a comment", std::string("<a><!--\0--></a>", 15), kRefused},
        {"a NUL byte in a value", std::string("<a x=\"\0\"/>", 10), kRefused},
        {"a NUL reference", "<a>&#0;</a>", kRefused},
        {"a NUL reference in hexadecimal", "<a>&#x00;</a>", kRefused},
        {"a reference that wraps to NUL", "<a>&#4294967296;</a>", kRefused},
        {"a reference beyond U+10FFFF", "<a>&#x110000;</a>", kRefused},
        {"a reference without digits", "<a>&#;</a>", kRefused},
        {"an empty named reference", "<a>&;</a>", kRefused},
        {"a named reference too long", "<a>&" + std::string(34, 'e') + ";</a>", kRefused},
        {"a named reference of 33 bytes", "<a>&" + std::string(33, 'e') + ";</a>", kWellFormed},
        {"a reference open at a tag", "<a>&amp</a>", kRefused},
        {"'<' in a value", "<a x=\"<\"/>", kRefused},
        {"the other quote in a value", "<a x=\"'\" y='\"'/>", kWellFormed},
        {"an attribute without a value", "<a x></a>", kRefused},
        {"an unquoted value", "<a x=1/>", kRefused},
        {"\"--\" in a comment", "<a><!-- -- --></a>", kRefused},
        {"a CDATA section before the root", "<![CDATA[x]]><a/>", kRefused},
        {"a CDATA section misspelt", "<a><![CDATX[x]]></a>", kRefused},
        {"depth at the limit", repeat("<x>", kMaxDepth) + repeat("</x>", kMaxDepth), kWellFormed},
        {"depth beyond the limit", repeat("<x>", kMaxDepth + 1) + repeat("</x>", kMaxDepth + 1), kRefused},
        {"an empty element at the deepest level", repeat("<x>", kMaxDepth) + "<y/>" + repeat("</x>", kMaxDepth),
         kWellFormed},
        {"attributes at the limit", "<a" + attributes(kMaxAttributes) + "/>", kWellFormed},
        {"attributes beyond the limit", "<a" + attributes(kMaxAttributes + 1) + "/>", kRefused},
        {"a name at the limit", "<" + longName + "></" + longName + ">", kWellFormed},
        {"a start tag's name beyond the limit", "<" + longName + "n/>", kRefused},
        {"an end tag's name beyond the limit", "<a></" + longName + "n>", kRefused},
        {"an attribute's name at the limit", "<a " + longName + "=\"\"/>", kWellFormed},
        {"an attribute's name beyond the limit", "<a " + longName + "n=\"\"/>", kRefused},
        {"long names that differ in their last byte", "<" + longName + "></" + longName.substr(1) + "m>", kRefused},
    };
}

TEST(XmlScan, EachDocumentHasItsVerdictWhereverItIsSplit)
{
    for (const Row &row : rows()) {
        SCOPED_TRACE(row.what);
        // ASSERT ends the test at the first document that is wrong when whole, because its splits
        // would repeat the same failure. The split checks use EXPECT, so one run shows each
        // position that fails.
        ASSERT_STREQ(nameOf(verdictOf(row.doc, {})), nameOf(row.verdict)) << "whole";
        std::vector<size_t> everyByte;
        // Both pieces hold at least one byte. The document is scanned again for each position, so
        // the work grows with the square of its length and rows should stay short.
        for (size_t at = 1; at < row.doc.size(); ++at) {
            EXPECT_STREQ(nameOf(verdictOf(row.doc, {at})), nameOf(row.verdict)) << "split at " << at;
            everyByte.push_back(at);
        }
        // For "<a/>" the cuts are {1, 2, 3}, which makes four pieces of one byte. With an empty
        // document there are no cuts and this repeats the whole check.
        EXPECT_STREQ(nameOf(verdictOf(row.doc, everyByte)), nameOf(row.verdict)) << "a byte at a time";
    }
}

// The runs of text the limit counts: text, CDATA, a value; whole only.
TEST(XmlScan, RunsOfTextAreCappedAtTheLimit)
{
    const size_t limit = static_cast<size_t>(kMaxTextBytes);
    // A run of filler goes between `before` and `after`, which open and close the construct, so
    // the length of the run is what decides the verdict.
    struct Case {
        const char *what;
        std::string before, after;
    } cases[] = {
        {"text", "<a>", "</a>"}, {"a CDATA section", "<a><![CDATA[", "]]></a>"}, {"a value", "<a x=\"", "\"/>"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The accepted run stays three bytes under the limit and the refused one is a byte over
        // it; the verdict for lengths in between is not fixed here.
        EXPECT_STREQ(nameOf(verdictOf(c.before + std::string(limit - 3, 't') + c.after, {})), nameOf(kWellFormed));
        const std::string over = c.before + std::string(limit + 1, 't') + c.after;
        EXPECT_STREQ(nameOf(verdictOf(over, {})), nameOf(kRefused));
        // The cut falls inside the run and leaves both halves under the limit: for a limit of 100,
        // 50 bytes and then 51. The refusal therefore shows that the count carries over from one
        // Feed to the next.
        EXPECT_STREQ(nameOf(verdictOf(over, {c.before.size() + limit / 2})), nameOf(kRefused));
    }
}

// A scanner that refused a piece stays refused, and one reset reads anew.
TEST(XmlScan, ARefusalStaysUntilReset)
{
    qv::XmlScan scan;
    const std::string bad = "<a></b>", good = "<a/>";
    EXPECT_FALSE(scan.Feed(reinterpret_cast<const unsigned char *>(bad.data()), bad.size()));
    // This document is well-formed by itself, so its refusal can come only from the state the
    // first piece left behind.
    EXPECT_FALSE(scan.Feed(reinterpret_cast<const unsigned char *>(good.data()), good.size()));
    EXPECT_FALSE(scan.Complete());
    scan.Reset();
    EXPECT_TRUE(scan.Feed(reinterpret_cast<const unsigned char *>(good.data()), good.size()));
    EXPECT_TRUE(scan.Complete());
}

} // namespace
