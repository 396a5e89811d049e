// The fixture of the wire tests that call exports on one session: a scripted
// peer of the test's own, a session logged in at it as session 7 (on its own
// context, or on private copies per call), the library's trace recorded, and
// the requests the test sent since it last forgot them.
#pragma once

#include "canned.h"
#include "peer.h"
#include "wire_helpers.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace qvtest {

class SessionAtPeer : public ::testing::Test {
protected:
    // `checkClose`: whether the close at the end must succeed.  Where a test
    // may leave a queued answer unread, the close gets that answer instead.
    explicit SessionAtPeer(bool checkClose = true) : checkClose_(checkClose) {}

    void SetUp() override { Open(false); }
    void TearDown() override { Close(); }

    // Opens the session again; what the open sent and traced is forgotten.
    void Open(bool copyPerCall)
    {
        Close();
        h_ = openOn(peer_, 7, copyPerCall);
        ASSERT_NE(h_, nullptr);
        Forget();
    }
    void Close()
    {
        if (!h_)
            return;
        const QVResult closed = closeOn(peer_, h_);
        if (checkClose_)
            EXPECT_EQ(closed, QV_OK);
        h_ = nullptr;
    }

    // The requests since the last Forget.
    std::vector<std::string> Sent() const
    {
        const auto all = peer_.requests();
        return {all.begin() + static_cast<std::ptrdiff_t>(forgotten_), all.end()};
    }
    // Forgets the requests sent and the trace written so far.
    virtual void Forget()
    {
        forgotten_ = peer_.requests().size();
        trace_.Clear();
    }

    // One row of a table of exchanges: its answer queued, its call made with
    // `x`; then its result, what its callbacks saw, the children of its one
    // request, and no trace.
    template <class Row, class Exchange>
    void CheckRow(const Row &row, Exchange x)
    {
        peer_.push(row.answer);
        EXPECT_EQ(row.call(x), row.expected);
        EXPECT_EQ(x.seen, row.seen);
        const auto sent = Sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(childrenOf(sent[0], row.op), serialize(row.children));
        EXPECT_EQ(trace_.Text(), "");
        Forget();
    }

    ScriptedPeer peer_;
    QVSessionHandle h_ = nullptr;
    TraceRecorder trace_;

private:
    const bool checkClose_;
    size_t forgotten_ = 0;
};

} // namespace qvtest
