// DIME messages as the wire tests see them: a request taken apart record by
// record, a whole upload request checked, DIME answers made, and the
// operation a recorded request sends.
#pragma once

#include "peer.h"
#include "wire_helpers.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace qvtest {

// These flags share a byte with the version: they fill its low three bits, so a message made of a
// single record carries kMB | kME, which is 6.
enum : unsigned char { kCF = 1, kME = 2, kMB = 4 };
enum : unsigned char { kTnfUnchanged = 0, kTnfMedia = 1, kTnfUri = 2 };
const std::string kEnvelopeType = "http://schemas.xmlsoap.org/soap/envelope/";
const std::string kOctetStream = "application/octet-stream";
// The explicit length 4 keeps the leading zero bytes; built from the bare literal the string would
// end at the first of them.
const std::string kBinaryDataOption = std::string("\x00\x00\x00\x0B", 4) + "Binary data";

// One record as it stood on the wire, with the padding checked and dropped.
struct DimeRecord {
    int version = 0;
    unsigned char flags = 0; // kMB | kME | kCF
    int tnf = 0;
    std::string options, id, type, data;
};

// Takes a DIME message apart; "" or what is wrong with it.
inline std::string splitDime(const std::string &msg, std::vector<DimeRecord> &out)
{
    // Stays at or below msg.size(), so the subtractions below cannot wrap round.
    size_t at = 0;
    // Copies one field from `at`, checks its padding and moves on to the next field; on an error
    // `at` stays put.
    auto field = [&](size_t len, std::string &into, const char *what) -> std::string {
        // Rounds up to a multiple of four: 13 bytes take 16 on the wire, 0 take 0.
        const size_t padded = (len + 3) & ~size_t(3);
        if (msg.size() - at < padded)
            return std::string("message ends inside the ") + what;
        into = msg.substr(at, len);
        for (size_t i = len; i < padded; ++i)
            if (msg[at + i] != '\0')
                return std::string("padding of the ") + what + " not zero";
        at += padded;
        return "";
    };
    // An empty message is no error here: it gives "" and no records, so callers check the record
    // count too.
    while (at < msg.size()) {
        if (msg.size() - at < 12)
            return "short record header at " + std::to_string(at);
        const auto *h = reinterpret_cast<const unsigned char *>(msg.data() + at);
        DimeRecord r;
        // The version sits in the top five bits: 0x0C is version 1 with kMB set.
        r.version = h[0] >> 3;
        r.flags = h[0] & 7;
        r.tnf = h[1] >> 4;
        if (h[1] & 0x0F)
            return "reserved bits set";
        const size_t optLen = (h[2] << 8) | h[3], idLen = (h[4] << 8) | h[5], typeLen = (h[6] << 8) | h[7];
        // Widening before the shift matters: a top byte of 0x80 or more would run into the sign
        // bit of an int.
        const size_t dataLen = (size_t(h[8]) << 24) | (size_t(h[9]) << 16) | (size_t(h[10]) << 8) | h[11];
        at += 12;
        // A braced list is evaluated left to right, so the fields are read in wire order. All four
        // calls run before the first result is tested, and the earliest error is the one returned.
        for (const std::string &why : {field(optLen, r.options, "options"), field(idLen, r.id, "id"),
                                       field(typeLen, r.type, "type"), field(dataLen, r.data, "data")})
            if (!why.empty())
                return why;
        // Records completed before a later error stay in `out`.
        out.push_back(r);
    }
    return "";
}

// The inverse of splitDime for a record without options.
inline std::string dimeRecord(unsigned char flags, unsigned char tnf, const std::string &id, const std::string &type,
                              const std::string &data)
{
    std::string r;
    // 0x08 is version 1 shifted above the three flag bits.
    r += static_cast<char>(0x08 | flags);
    r += static_cast<char>(tnf << 4);
    // Appends `v` with the highest byte first: be(300, 2) adds 01 2C.
    auto be = [&](size_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i)
            r += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    be(0, 2);
    be(id.size(), 2);
    be(type.size(), 2);
    be(data.size(), 4);
    for (const std::string *f : {&id, &type, &data}) {
        r += *f;
        // The outer % 4 keeps a full field from gaining four zeros: size 5 adds 3, size 8 adds 0.
        r.append((4 - f->size() % 4) % 4, '\0');
    }
    return r;
}

struct Attachment {
    std::string id, data;
    size_t chunk = 0; // >0: sent as chunked records of this size
};

// A DIME answer: the envelope, then the attachments.
inline std::string dimeAnswer(const std::string &envelope, const std::vector<Attachment> &attachments)
{
    // Without attachments the envelope is both the first and the last record, so it carries both
    // flags.
    std::string body = dimeRecord(kMB | (attachments.empty() ? kME : 0), kTnfUri, "", kEnvelopeType, envelope);
    for (size_t i = 0; i < attachments.size(); ++i) {
        const Attachment &a = attachments[i];
        const unsigned char last = i + 1 == attachments.size() ? kME : 0;
        if (!a.chunk) {
            body += dimeRecord(last, kTnfMedia, a.id, kOctetStream, a.data);
            continue;
        }
        // `at == 0` lets an empty attachment still produce one record. Ten bytes with chunk 4 give
        // records of 4, 4 and 2 bytes.
        for (size_t at = 0; at < a.data.size() || at == 0; at += a.chunk) {
            // Only the first piece names id and type; the later ones say "unchanged" and leave
            // both empty. Each piece but the final one carries kCF.
            const bool first = at == 0, final = at + a.chunk >= a.data.size();
            body += dimeRecord(final ? last : kCF, first ? kTnfMedia : kTnfUnchanged, first ? a.id : "",
                               first ? kOctetStream : "", a.data.substr(at, a.chunk));
        }
    }
    return httpResponse(200, body, "application/dime");
}

// The operation a request sends (also inside a DIME message).
inline std::string operationOf(const std::string &raw)
{
    // The "<" keeps the xmlns:qv2 declaration from matching, so the first element with that prefix
    // is found.
    const size_t b = raw.find("<qv2:");
    if (b == std::string::npos)
        return "?";
    const size_t e = raw.find_first_of(" >/", b + 5);
    return raw.substr(b + 5, e - b - 5);
}
inline std::vector<std::string> operationsOf(const std::vector<std::string> &raws)
{
    std::vector<std::string> ops;
    for (const std::string &r : raws)
        ops.push_back(operationOf(r));
    return ops;
}

struct DimeRequest {
    HttpRequest http;
    std::vector<DimeRecord> records;
    std::string problem;
};
inline DimeRequest dimeRequest(const std::string &raw)
{
    DimeRequest d;
    d.http = parseRequest(raw);
    d.problem = splitDime(d.http.body, d.records);
    return d;
}

// Checks one DIME upload request whole: HTTP head, both records, the
// attachment's id against the envelope's href; the envelope's children of
// `op` are returned.
inline std::string checkDimeUpload(const std::string &raw, const std::string &op, const std::string &fileData)
{
    const DimeRequest d = dimeRequest(raw);
    EXPECT_EQ(d.http.header("Content-Type"), "application/dime; charset=us-ascii");
    EXPECT_EQ(d.http.header("Content-Length"), std::to_string(d.http.body.size()));
    EXPECT_EQ(d.problem, "");
    // The checks above let the test go on, so this one must return before the two records are
    // indexed.
    if (d.records.size() != 2) {
        ADD_FAILURE() << "records: " << d.records.size();
        return "";
    }
    const DimeRecord &env = d.records[0], &att = d.records[1];
    EXPECT_EQ(env.version, 1);
    EXPECT_EQ(env.flags, kMB);
    EXPECT_EQ(env.tnf, kTnfUri);
    EXPECT_EQ(env.options, "");
    EXPECT_EQ(env.type, kEnvelopeType);
    EXPECT_EQ(att.version, 1);
    EXPECT_EQ(att.flags, kME);
    EXPECT_EQ(att.tnf, kTnfMedia);
    EXPECT_EQ(att.options, kBinaryDataOption);
    EXPECT_EQ(att.type, kOctetStream);
    EXPECT_EQ(att.id, "cid:id1");
    EXPECT_NE(env.id, att.id);
    // Compared through EXPECT_TRUE so that a mismatch prints the sizes, not the whole file.
    EXPECT_TRUE(att.data == fileData) << "attachment of " << att.data.size() << " bytes, file " << fileData.size();
    const std::string children = childrenIn(env.data, op);
    EXPECT_NE(children.find("<file href=\"" + att.id + "\"/>"), std::string::npos) << children;
    return children;
}

} // namespace qvtest
