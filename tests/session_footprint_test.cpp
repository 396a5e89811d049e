// What an open session that makes no call holds in memory.  Most of a
// session record is its context's buffers; a record that is not filled when
// it is made keeps the pages of them that no message reached untouched, so
// they take no memory (bench/idle_session_bench measures how much).
//
// This program's operator new fills every block as large as a context with
// a pattern: the bytes still holding it were never written.
#include "canned.h"
#include "peer.h"

#include "core/session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr unsigned char kUnwritten = 0xA5;

} // namespace

// Every plain form is replaced, so that each block is freed by the form
// that made it (also under a sanitizer, which brings its own).
namespace {

void *allocate(std::size_t size) noexcept
{
    void *block = std::malloc(size ? size : 1);
    if (block && size >= sizeof(struct soap))
        std::memset(block, kUnwritten, size);
    return block;
}

void *allocateOrThrow(std::size_t size)
{
    if (void *block = allocate(size))
        return block;
    throw std::bad_alloc();
}

} // namespace

void *operator new(std::size_t size)
{
    return allocateOrThrow(size);
}
void *operator new[](std::size_t size)
{
    return allocateOrThrow(size);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    return allocate(size);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    return allocate(size);
}
void operator delete(void *block) noexcept
{
    std::free(block);
}
void operator delete[](void *block) noexcept
{
    std::free(block);
}
void operator delete(void *block, std::size_t) noexcept
{
    std::free(block);
}
void operator delete[](void *block, std::size_t) noexcept
{
    std::free(block);
}
void operator delete(void *block, const std::nothrow_t &) noexcept
{
    std::free(block);
}
void operator delete[](void *block, const std::nothrow_t &) noexcept
{
    std::free(block);
}

namespace {

using namespace qvtest;

size_t unwrittenBytes(const char *data, size_t size)
{
    size_t n = 0;
    for (size_t i = 0; i < size; ++i)
        n += static_cast<unsigned char>(data[i]) == kUnwritten;
    return n;
}

TEST(SessionFootprint, AnOpenSessionLeavesTheBufferItsMessagesDidNotReachUnwritten)
{
    for (const bool copyPerCall : {false, true}) {
        ScriptedPeer peer;
        const QVSessionHandle h = openOn(peer, 7, copyPerCall);
        ASSERT_NE(h, nullptr);
        {
            const qv::SessionRef s = qv::LiveSessions::Find(h);
            ASSERT_NE(s, nullptr);
            // The version call and the login, each well under a tenth of it.
            EXPECT_GE(unwrittenBytes(s->soap.buf, sizeof s->soap.buf), sizeof s->soap.buf / 2)
                << "copyPerCall " << copyPerCall << ": the open wrote most of the context's buffer";
            EXPECT_EQ(s->privateContexts.Ready(), 0u) << "copyPerCall " << copyPerCall;
        }
        EXPECT_EQ(closeOn(peer, h), QV_OK);
    }
}

} // namespace
