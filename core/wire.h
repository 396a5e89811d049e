// What every context of ours does with the bytes it sends and receives: the
// opt-in wire trace (QVSetWireTraceSink), the stall timeouts of its reads
// and writes, and the cancelling of a transfer (QVCancelTransfer).  The
// hooks sit on gSOAP's fsend/frecv; each context (a session's own, a private
// copy, an upload session's) keeps its own state in a plugin, so a copy
// never inherits a message half traced or a transfer in progress.
#ifndef QV2_CORE_WIRE_H
#define QV2_CORE_WIRE_H

#include "protocol/dime_reader.h"

#include <atomic>
#include <cstddef>
#include <string>

struct soap;

namespace qv {

// Installs the hooks on a context that holds our wire form (ApplyWireForm).
// False when out of memory (the context then works untraced).
bool InstallWireHooks(struct soap *soap);

// Ends the call that just returned on `soap`: the messages it sent and
// received go to the sink, one text each, and its stop is forgotten.
void FlushWireTrace(struct soap *soap) noexcept;

// The timeouts of a session, or the process's defaults for sessions opened
// later (QVSetTimeouts); seconds, 0 for none.
struct WireTimeouts {
    std::atomic<int> connect{0};
    std::atomic<int> io{0};
};
WireTimeouts &DefaultTimeouts();

// What stopped the last call on `soap`, when the hooks stopped it; valid
// until FlushWireTrace, which forgets it.
enum class WireStop { kNone, kTimedOut, kCancelled };
WireStop LastWireStop(struct soap *soap);

// What one call did with its connection, for the rule of sending it again
// (core/keep_alive.h): BeginWireCall starts the count, then whether the
// runtime opened a new connection and how many bytes of the answer came.
void BeginWireCall(struct soap *soap);
bool OpenedConnection(struct soap *soap);
unsigned long long AnswerBytes(struct soap *soap);

// The stall timeouts of a context: seconds to connect, and seconds that any
// one send or receive may wait for the peer (0: wait for ever).  No total.
void ApplyTimeouts(struct soap *soap, int connectSeconds, int ioSeconds);

// A transfer in progress on a context: while it lasts, the context's sends
// and receives stop once `epoch` moves on from the value it had when the
// transfer started (QVCancelTransfer).
class WireTransfer {
public:
    WireTransfer(struct soap *soap, const std::atomic<unsigned> *epoch, unsigned startedAt);
    ~WireTransfer();
    WireTransfer(const WireTransfer &) = delete;
    WireTransfer &operator=(const WireTransfer &) = delete;

private:
    struct soap *soap_;
};

// The trace text of one message as the sink receives it, from its raw
// bytes: the HTTP head and the XML as they travelled, chunked bodies
// joined, DIME attachments summarised by size, secrets masked, the text
// bounded (kTextLimit) however long the message.
class WireMessage {
public:
    static constexpr size_t kTextLimit = 64 * 1024;
    void Feed(const char *data, size_t size);
    bool Empty() const { return !fed_; }
    std::string Finish(); // the text; the message starts over
    size_t HeldBytes() const { return head_.size() + text_.size() + recordName_.size(); }

private:
    enum class Stage { kHead, kBody };
    enum class Chunk { kSize, kData, kDataEnd, kTrailer };

    void body(const char *data, size_t size);
    void dime(const char *data, size_t size);
    void text(const char *data, size_t size);
    void endRecord();

    bool fed_ = false;
    Stage stage_ = Stage::kHead;
    std::string head_;
    bool chunked_ = false;
    bool isDime_ = false;
    std::string text_;
    unsigned long long hiddenText_ = 0;

    Chunk chunk_ = Chunk::kSize;
    unsigned long long chunkLeft_ = 0;
    bool chunkSizeSeen_ = false;

    DimeReader dimeReader_;
    bool envelopeRecord_ = false; // the data is the SOAP envelope
    std::string recordName_;      // id and type of the attachment being summarised
    size_t idHeld_ = 0;           // bytes of the record's id read so far
    unsigned long long recordBytes_ = 0;
};

// Masks the secrets of a trace text: the values of the Authorization and
// Proxy-Authorization headers and the content of the login's passwd element
// (and any other element that carries a password), also when cut off.
std::string MaskWireSecrets(std::string text);

} // namespace qv

#endif
