// What every context of ours refuses to read: the limits of limits.h and the
// strict reading of what the runtime would let pass (an end tag that does
// not match its start tag, an answer element that is not the operation's,
// NUL characters, DTDs, bytes outside the message's framing).
#ifndef QV2_PROTOCOL_INPUT_GUARD_H
#define QV2_PROTOCOL_INPUT_GUARD_H

struct soap;

namespace qv {

// Sets the runtime's own guards (depth, array items, text length, message
// length) and installs the checks that run on every message the context
// receives, before the runtime parses what they check:
//  - the received bytes, after the HTTP header and any chunking, through
//    fpreparerecv (protocol/body_scan.h, over xml_scan.h and
//    dime_reader.h): well-formed XML (end tags match, one root, nothing
//    but blanks after it, no DTD, no NUL character, no character beyond
//    U+10FFFF), at most kMaxAttributes attributes an element, kMaxDepth
//    levels, kMaxTextBytes of text in one run; for a DIME message its
//    record framing (version 1, at most kMaxDimeRecords records and
//    kMaxDimeChunks chunks, the envelope within kMaxMessageBytes and each
//    attachment within kMaxAttachmentBytes, no byte after the last record);
//  - every element as the runtime reads its start tag, through feltbegin:
//    array sizes, offsets and positions are whole numbers within
//    kMaxArrayItems; no id twice; no element that is both a reference and
//    referenced; on a client, the answer element (the body's first child;
//    header entries are not) is the operation's;
//  - the head, through fparsehdr and fparse: a message has one; an
//    answer (on a context that sent a request) has a status line of a
//    three-digit status from 100 to 599, a request has none; a
//    Content-Length within kMaxClaimedLength, and for a body the runtime
//    keeps whole (an answer whose status carries no SOAP) it reads no more
//    than kMaxKeptBodyBytes of it;
//  - the end of the message, through fpreparefinalrecv: it ended where its
//    framing says.  What its Content-Length announces beyond the root's end
//    is read there (within the receive timeout) and must be blank; a
//    chunked body must end with its zero chunk;
//  - on a server, through frecv: a request is read no further than its
//    Content-Length, so the next one on a kept-alive connection stays on
//    the socket.
// The failure is the call's runtime error: 5 for malformed XML or HTTP, 24
// for bad DIME framing, 3 for another answer element, 17 and 19 for
// references, -1 for a message cut by the connection's end.
// Called by ApplyWireForm; contexts made by soap_copy get their own state.
void ApplyInputLimits(struct soap *soap);

} // namespace qv

#endif
