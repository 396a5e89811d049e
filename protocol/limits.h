// What the library accepts from the other side, in one place.  Every SOAP
// context the library makes gets these (ApplyInputLimits, through
// ApplyWireForm): the sessions and their private copies, the upload
// sessions, the callback listener.  Each has a margin over what a real
// server or sender sends; crossing one makes the message malformed.
#ifndef QV2_PROTOCOL_LIMITS_H
#define QV2_PROTOCOL_LIMITS_H

#include <climits>
#include <cstddef>

namespace qv {
namespace limits {

// Element nesting: a real answer nests 7 deep (envelope, body, answer,
// array, item, record, nested record); unknown extensions get the rest.
constexpr unsigned kMaxDepth = 64;

// Items an array may declare (arrayType, offset, position) or hold.  Job
// lists of 100,000 records are real; a declared size costs memory before
// any item arrives, so the margin is 2.5 times and not more.
constexpr size_t kMaxArrayItems = 250000;

// One text, and any run of characters between two tags (blanks included),
// in bytes as sent.  Notes, tickets and job XML are kilobytes to a few
// megabytes.
constexpr long kMaxTextBytes = 32L << 20;

// A message without attachments, or the envelope of one with them.  A list
// of 100,000 job records with their types is about 120 MB.
constexpr unsigned long long kMaxMessageBytes = 512ULL << 20;

// One attachment: a 32-bit signed count, as for uploads (just under 2 GiB).
constexpr long long kMaxAttachmentBytes = INT_MAX;

// Records of one DIME message: the envelope, the file, a few others.
// Chunks of one chunked record count apart, enough for 2 GiB in 32 KiB.
constexpr unsigned kMaxDimeRecords = 16;
constexpr unsigned kMaxDimeChunks = 65536;

// The body of an answer the runtime keeps whole: one whose HTTP status
// carries no SOAP (a 404 page, say), read only for its text.
constexpr unsigned long long kMaxKeptBodyBytes = 64ULL << 10;

// Attributes and namespace declarations on one element: a real envelope
// carries six, an item four.
constexpr unsigned kMaxAttributes = 64;

// Length of one element or attribute name, and of one id.
constexpr size_t kMaxNameBytes = 1000;

} // namespace limits
} // namespace qv

#endif
