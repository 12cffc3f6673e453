// SPDX-License-Identifier: GPL-3.0-or-later
// The worker thread's start, suspend and resume model.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/WorkerThread.h"
#include "tests/engine/EngineTestSupport.h"

using enginetest::WaitFor;
using namespace std::chrono_literals;

namespace {

// These tests drive a worker through its suspend count, which starts at one, so the body runs only
// once resumes have brought it to zero. Suspend, SuspendAtNextSafePoint and Resume return the
// count from before the call, and the tests check those values as well as the body's effects.
// Shared atomics show how far the body got. Short sleeps give a wrongly released body time to show
// itself before a test asserts that it has not moved.
TEST(WorkerThread, TheBodyStartsOnlyAtTheFirstResumeAndSuspensionsNest)
{
    std::atomic<bool> ran{false};
    CWorkerThread worker([&] { ran = true; });
    EXPECT_EQ(worker.SuspendAtNextSafePoint(), 1u);  // now 2
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(ran);
    EXPECT_EQ(worker.Resume(), 2u);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(ran) << "one suspension is still outstanding";
    EXPECT_EQ(worker.Resume(), 1u);
    worker.Join();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(worker.HasEnded());
    EXPECT_EQ(worker.Resume(), 0u) << "resuming a running thread changes nothing";
}

TEST(WorkerThread, AWaitForTheEndEndsWithTheBodyOrAtItsTimeout)
{
    std::atomic<bool> release{false};
    CWorkerThread worker([&] {
        while (!release)
            std::this_thread::sleep_for(1ms);
    });
    EXPECT_FALSE(worker.WaitForEnd(20ms)) << "not started yet";
    worker.Resume();
    EXPECT_FALSE(worker.WaitForEnd(20ms)) << "the body still runs";
    release = true;
    const auto start = std::chrono::steady_clock::now();
    // The 60 s limit is far above the 30 s bound checked next, so a wait that merely ran out its
    // timeout would fail the test.
    EXPECT_TRUE(worker.WaitForEnd(60s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "the end woke the wait";
    worker.Join();
}

TEST(WorkerThread, AThreadThatNeverStartedEndsWithoutRunningItsBody)
{
    std::atomic<bool> ran{false};
    {
        // The worker is destroyed without a resume, so leaving this scope has to end a thread
        // still held at its start.
        CWorkerThread worker([&] { ran = true; });
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(ran);
}

TEST(WorkerThread, SuspendOnTheWorkerBlocksRightThereUntilResumed)
{
    std::atomic<int> step{0};
    // The body needs the worker's address before the worker exists. The pointer is set before the
    // first Resume, so the body cannot read it while null.
    CWorkerThread* self = nullptr;
    CWorkerThread worker([&] {
        step = 1;
        self->Suspend();
        step = 2;
    });
    self = &worker;
    worker.Resume();
    // The step becomes 1 just before Suspend is called, so IsParked is needed too: it shows that
    // the worker really blocks.
    ASSERT_TRUE(WaitFor([&] { return step == 1 && worker.IsParked(); }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(step, 1);
    EXPECT_EQ(worker.Resume(), 1u);
    worker.Join();
    EXPECT_EQ(step, 2);
}

TEST(WorkerThread, SuspendFromOutsideStopsTheWorkerAtItsNextSafePoint)
{
    std::atomic<bool> inCall{false};
    std::atomic<bool> releaseCall{false};
    std::atomic<bool> pastSafePoint{false};
    CWorkerThread* self = nullptr;
    CWorkerThread worker([&] {
        inCall = true;  // stands for a notification the page is handling
        while (!releaseCall)
            std::this_thread::sleep_for(1ms);
        self->SafePoint();
        pastSafePoint = true;
    });
    self = &worker;
    worker.Resume();
    ASSERT_TRUE(WaitFor([&] { return inCall.load(); }));

    // The result 0 is the count before the call: the worker was running, and is still inside its
    // loop.
    EXPECT_EQ(worker.Suspend(), 0u);  // from the page's thread: returns at once
    worker.SafePoint();               // not the worker: no effect here
    releaseCall = true;
    ASSERT_TRUE(WaitFor([&] { return worker.IsParked(); }));
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(pastSafePoint);
    worker.Resume();
    worker.Join();
    EXPECT_TRUE(pastSafePoint);
}

}  // namespace
