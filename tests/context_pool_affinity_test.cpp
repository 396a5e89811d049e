// The pool of private contexts hands a thread the context it gave back
// last, when that one is ready: its memory is still in the thread's cache,
// and a kept connection stays with one thread.
#include "context.h"

#include "core/context_pool.h"

#include <gtest/gtest.h>

#include <thread>

using namespace qvtest;

namespace {

TEST(ContextPoolAffinity, AThreadGetsBackTheContextItGaveBack)
{
    BareContext origin;
    qv::ContextPool pool(origin.soap);
    // Two contexts out at once, one given back by each of two threads; this
    // thread's went back first, so a pool that took the last one given back
    // would hand it the other thread's.
    const qv::ContextPool::Lease mine = pool.Take();
    const qv::ContextPool::Lease theirs = pool.Take();
    ASSERT_NE(mine.ctx, nullptr);
    ASSERT_NE(theirs.ctx, nullptr);
    pool.Give(mine);
    std::thread([&] { pool.Give(theirs); }).join();
    ASSERT_EQ(pool.Ready(), 2u);
    const qv::ContextPool::Lease again = pool.Take();
    EXPECT_EQ(again.ctx, mine.ctx);
    // Another thread, with no context of its own ready, gets one all the same.
    std::thread([&] {
        const qv::ContextPool::Lease other = pool.Take();
        EXPECT_EQ(other.ctx, theirs.ctx);
        pool.Give(other);
    }).join();
    pool.Give(again);
    EXPECT_EQ(pool.Ready(), 2u);
}

} // namespace
