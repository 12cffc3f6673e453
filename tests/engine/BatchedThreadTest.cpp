// SPDX-License-Identifier: GPL-3.0-or-later
// The batched copy loop on a real worker thread, with its prefetcher threads, steered from a
// page thread: a pause taken inside a batch, a source unplugged while a batch is read, and
// the verify hashes that the prefetcher's threads take of what they read.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "engine/CloneDiskCore.h"
#include "engine/WorkerThread.h"
#include "tests/engine/EngineTestSupport.h"

using namespace enginetest;
using namespace std::chrono_literals;
using devicedouble::FakeDeviceIo;
using devicedouble::FakeDisk;
using devicedouble::IoKind;

namespace {

constexpr uint64_t kBlockSectors = 63;
constexpr uint64_t kBlockBytes = kBlockSectors * 512;
constexpr uint64_t kBatchBlocks = 4;

std::vector<Message> WithoutProgress(const std::vector<Message>& messages)
{
    std::vector<Message> kept;
    for (const auto& m : messages) {
        if (m.id != WM_SOURCE_PROGRESS && m.id != WM_DESTINATION_PROGRESS)
            kept.push_back(m);
    }
    return kept;
}

class BatchedThreadTest : public WorkerJobTest {
protected:
    DriveJob MakeJob(uint64_t blocks)
    {
        DriveJob job = MakeCloneJob(m_io, blocks * kBlockBytes, blocks * kBlockBytes);
        job.source->SetPreferredRequestBytes(kBatchBlocks * kBlockBytes);
        return job;
    }

    void Resume()
    {
        m_worker->Resume();
        m_engine->ThreadRunning = 1;
    }
};

TEST_F(BatchedThreadTest, APauseInsideABatchIsTakenAtTheNextBlockAndReadingStopsWithTheBuffers)
{
    DriveJob job = MakeJob(40);
    Start(job, 40);  // one cell per block
    m_page.SetHandler([&](const Message& m) {
        if (m.id == WM_SOURCE_PROGRESS && m.wParam == 5)  // block 5: the second of batch 1
            m_engine->PauseRequested = 1;
    });
    uint64_t pausedAt = 0;
    ASSERT_TRUE(m_page.PumpUntil([&](const Message& m) {
        if (m.id == WM_JOB_PAUSED)
            pausedAt = m_engine->CurrentSector;
        return m.id == WM_JOB_PAUSED;
    }));
    // Taken at the check before block 6, where the loop still stands at block 5.
    EXPECT_EQ(pausedAt, 5 * kBlockSectors);
    ASSERT_TRUE(WaitFor([&] { return m_worker->IsParked(); }));

    // The prefetcher fills its buffers and then reads nothing more while the job is paused.
    size_t reads = 0;
    ASSERT_TRUE(WaitFor([&] {
        const size_t before = job.source->CountCalls(IoKind::Read);
        std::this_thread::sleep_for(30ms);
        reads = job.source->CountCalls(IoKind::Read);
        return reads == before;
    }));
    EXPECT_LE(reads, 2u + 3u) << "the two batches read so far and at most three buffers ahead";
    EXPECT_FALSE(m_page.PumpUntil(Never, 30ms));

    m_page.SetHandler(nullptr);
    Resume();
    m_engine->ResumeNoticePending = 1;
    ASSERT_TRUE(m_page.PumpUntilMessage(WM_JOB_FINISHED));
    m_worker->Join();
    const auto messages = WithoutProgress(m_page.Messages());
    ASSERT_EQ(messages.size(), 4u) << Describe(m_page.Messages());
    EXPECT_EQ(messages[1], (Message{WM_JOB_PAUSED, 0, 5 * kBlockSectors}));
    EXPECT_EQ(messages[2].id, static_cast<uint32_t>(WM_JOB_RESUMED));
    EXPECT_EQ(messages[3], (Message{WM_JOB_FINISHED, 0, 40 * kBlockSectors}));
    EXPECT_EQ(job.destination->Contents(), job.source->Contents());
}

TEST_F(BatchedThreadTest, ASourceUnpluggedDuringABatchReadIsWaitedForAndTheBatchCopiedBlockByBlock)
{
    DriveJob job = MakeJob(40);
    job.source->UnplugOnRead(6 * kBlockSectors + 9);  // inside batch 1 (blocks 4-7)
    Start(job, 10);
    m_page.SetHandler([&](const Message& m) { SuspendOnLoss(m); });
    ASSERT_TRUE(m_page.PumpUntilMessage(WM_SOURCE_LOST));
    ASSERT_TRUE(WaitFor([&] { return m_worker->IsParked(); }));
    EXPECT_EQ(m_engine->SourceWaiting.load(), 1);

    // The drive is back: reopen while a prefetch read may still hold the old handle.
    job.source->Replug();
    EXPECT_EQ(m_engine->ReopenHandles(), 1);
    m_engine->SourceWaiting = 0;
    Resume();
    ASSERT_TRUE(m_page.PumpUntilMessage(WM_JOB_FINISHED));
    m_worker->Join();

    // The loop had reached the failed batch when it found the drive gone.
    EXPECT_EQ(WithoutProgress(m_page.Messages()),
              (std::vector<Message>{{WM_JOB_STARTED, 0, 0},
                                    {WM_SOURCE_LOST, 0, 4 * kBlockSectors},
                                    {WM_JOB_FINISHED, 0, 40 * kBlockSectors}}));
    EXPECT_EQ(job.source->SingleSectorReads(6 * kBlockSectors + 9), 0) << "no sector pass for an unplug";
    EXPECT_EQ(job.destination->Contents(), job.source->Contents());
}

// The m_page learns of an unplugged destination from the system while the m_worker is inside a
// 2 MiB batch write, holding the destination's handle: the reopen must wait until the m_worker
// has stopped, or it would free the handle under the write.
TEST_F(BatchedThreadTest, AReopenDuringABatchWriteWaitsUntilTheWorkerHasStopped)
{
    constexpr size_t kBatchBytes = 2u << 20;
    constexpr uint64_t kBlocks = 200;
    DriveJob job = MakeCloneJob(m_io, kBlocks * kBlockBytes, kBlocks * kBlockBytes);
    job.source->SetPreferredRequestBytes(kBatchBytes);
    std::atomic<bool> inBatch{false};
    std::atomic<bool> batchWriteLeft{false};
    std::atomic<bool> hooked{false};
    devicedouble::FakeDisk* destination = job.destination;
    destination->SetBeforeIo([&](const devicedouble::IoCall& call) {
        if (call.kind != IoKind::Write || call.length < kBatchBytes / 2 || hooked.exchange(true))
            return;
        inBatch = true;
        // The drive goes while the m_page is already reaching for it.
        std::this_thread::sleep_for(50ms);
        destination->Unplug();
        batchWriteLeft = true;
    });
    Start(job, 10);
    ASSERT_TRUE(WaitFor([&] { return m_page.PumpUntil(Never, 1ms) || inBatch.load(); }));

    m_engine->ReopenDestination = 1;
    EXPECT_EQ(m_engine->ReopenHandles(), 0) << "the drive is still gone";
    EXPECT_TRUE(batchWriteLeft.load()) << "the handle was replaced under the batch write";
    // The failed reopen left the destination without a handle: the loop, going on with the
    // batch block by block, waits for the drive instead of failing its writes.
    ASSERT_TRUE(WaitFor([&] { return m_engine->DestinationWaiting.load() == 1; }))
        << Describe(m_page.Messages());
    destination->Replug();
    EXPECT_EQ(m_engine->ReopenHandles(), 1);
    m_engine->DestinationWaiting = 0;  // as the page does once the drive is open again

    m_page.SetHandler([&](const Message& m) { SuspendOnLoss(m); });
    ASSERT_TRUE(m_page.PumpUntilMessage(WM_JOB_FINISHED));
    m_worker->Join();
    EXPECT_EQ(Describe(WithoutProgress(m_page.Messages())),
              Describe({{WM_JOB_STARTED, 0, 0},
                        {WM_DESTINATION_LOST, 0, 0},
                        {WM_JOB_FINISHED, 0, kBlocks * kBlockSectors}}));
    EXPECT_EQ(destination->Contents(), job.source->Contents());
}

}  // namespace

TEST_F(BatchedThreadTest, BatchesHashedAsTheyAreReadVerifyAfterTheCopy)
{
    DriveJob job = MakeJob(40);
    job.source->FillPattern(7);
    RescueOptions rescue;
    rescue.verify = true;
    Start(job, 0, rescue);
    ASSERT_TRUE(m_page.PumpUntilMessage(WM_JOB_FINISHED));
    m_worker->Join();
    // The read-back is announced once the copy is done, and finds nothing wrong.
    EXPECT_EQ(Describe(WithoutProgress(m_page.Messages())),
              Describe({{WM_JOB_STARTED, 0, 0},
                        {WM_VERIFY_STARTED, 0, 0},
                        {WM_JOB_FINISHED, 0, 40 * kBlockSectors}}));
    EXPECT_EQ(job.destination->Contents(), job.source->Contents());
}
