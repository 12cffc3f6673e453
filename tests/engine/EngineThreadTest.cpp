// SPDX-License-Identifier: GPL-3.0-or-later
// The engine on a real worker thread, steered from a page thread the way the progress page
// does it: pause and resume, stop while paused, and the wait for an unplugged drive.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "engine/CloneDiskCore.h"
#include "engine/WorkerThread.h"
#include "tests/engine/EngineTestSupport.h"

using namespace enginetest;
using namespace std::chrono_literals;
using devicedouble::FakeDeviceIo;
using devicedouble::FakeDisk;
using devicedouble::IoKind;

namespace {

std::vector<Message> After(const std::vector<Message>& messages, uint32_t id)
{
    for (auto it = messages.begin(); it != messages.end(); ++it) {
        if (it->id == id)
            return {it + 1, messages.end()};
    }
    return {};
}

std::vector<Message> Without(const std::vector<Message>& messages, std::initializer_list<uint32_t> ids)
{
    std::vector<Message> kept;
    for (const auto& m : messages) {
        if (std::find(ids.begin(), ids.end(), m.id) == ids.end())
            kept.push_back(m);
    }
    return kept;
}

// The test's own thread plays the progress page.
class EngineThreadTest : public WorkerJobTest {
protected:
    // The Pause/Resume button.
    void PressPauseResume()
    {
        if (m_jobPaused) {
            if (!m_engine->ThreadRunning) {
                m_worker->Resume();
                m_engine->ThreadRunning = 1;
            }
            m_engine->ResumeNoticePending = 1;
            m_jobPaused = false;
        } else {
            m_jobPaused = true;
            m_engine->PauseRequested = 1;
        }
    }

    void PauseAtCell(uint32_t cell)
    {
        m_page.SetHandler([this, cell](const Message& m) {
            if (m.id == WM_SOURCE_PROGRESS && m.wParam == cell)
                PressPauseResume();
        });
    }

    // Nothing arrives and nothing is read for a while: the worker really stands still.
    void ExpectStandingStill(const FakeDisk& source)
    {
        const size_t reads = source.CountCalls(IoKind::Read);
        const size_t messages = m_page.Messages().size();
        EXPECT_FALSE(m_page.PumpUntil(Never, 40ms));
        EXPECT_EQ(source.CountCalls(IoKind::Read), reads);
        EXPECT_EQ(m_page.Messages().size(), messages);
    }

    bool m_jobPaused = false;
};

TEST_F(EngineThreadTest, PauseSuspendsTheWorkerUntilTheUserResumes)
{
    DriveJob job = MakeCloneJob(m_io, 63 * 40 * 512, 63 * 40 * 512);
    Start(job, 40);
    PauseAtCell(5);
    uint64_t pausedAt = 0;
    ASSERT_TRUE(m_page.PumpUntil([&](const Message& m) {
        if (m.id == WM_JOB_PAUSED)
            pausedAt = m_engine->CurrentSector;  // read while the worker waits in Send
        return m.id == WM_JOB_PAUSED;
    }));
    EXPECT_EQ(pausedAt, 5u * 63);
    ASSERT_TRUE(WaitFor([&] { return m_worker->IsParked(); }));
    EXPECT_EQ(m_engine->ThreadRunning.load(), 0);
    ExpectStandingStill(*job.source);

    PressPauseResume();
    ASSERT_TRUE(m_page.PumpUntilMessage(WM_JOB_FINISHED));
    m_worker->Join();
    // The page resumes the thread before it sets the notice, so the worker may pass a block
    // before it reports; nothing but progress comes in between.
    const auto afterPause = Without(After(m_page.Messages(), WM_JOB_PAUSED), {WM_SOURCE_PROGRESS, WM_DESTINATION_PROGRESS});
    ASSERT_EQ(afterPause.size(), 2u) << Describe(m_page.Messages());
    EXPECT_EQ(afterPause[0].id, static_cast<uint32_t>(WM_JOB_RESUMED));
    EXPECT_EQ(afterPause[1], (Message{WM_JOB_FINISHED, 0, 63 * 40}));
    EXPECT_EQ(job.destination->Contents(), job.source->Contents());
}

TEST_F(EngineThreadTest, AResumeSentFromThePausedHandlerIsNotLost)
{
    // The user presses Resume the moment the pause is reported.
    DriveJob job = MakeCloneJob(m_io, 63 * 40 * 512, 63 * 40 * 512);
    Start(job, 40);
    m_page.SetHandler([this](const Message& m) {
        if ((m.id == WM_SOURCE_PROGRESS && m.wParam == 5) || m.id == WM_JOB_PAUSED)
            PressPauseResume();
    });
    ASSERT_TRUE(m_page.PumpUntilMessage(WM_JOB_FINISHED, 10s)) << Describe(m_page.Messages());
    m_worker->Join();
    EXPECT_EQ(Without(m_page.Messages(), {WM_SOURCE_PROGRESS, WM_DESTINATION_PROGRESS}),
              (std::vector<Message>{{WM_JOB_STARTED, 0, 0},
                                    {WM_JOB_PAUSED, 0, 5 * 63},
                                    {WM_JOB_RESUMED, 0, 5 * 63},
                                    {WM_JOB_FINISHED, 0, 63 * 40}}));
    EXPECT_EQ(m_worker->SuspendCount(), 0u);
}

TEST_F(EngineThreadTest, StopWhilePausedReportsResumedThenAbortedAndReadsNothingMore)
{
    DriveJob job = MakeCloneJob(m_io, 63 * 40 * 512, 63 * 40 * 512);
    Start(job, 40);
    PauseAtCell(5);
    ASSERT_TRUE(m_page.PumpUntilMessage(WM_JOB_PAUSED));
    ASSERT_TRUE(WaitFor([&] { return m_worker->IsParked(); }));

    // Stop, confirmed: the page resumes the worker as the Resume button does, then stops.
    size_t readsAtResumed = 0;
    m_page.SetHandler([&](const Message& m) {
        if (m.id == WM_JOB_RESUMED)
            readsAtResumed = job.source->CountCalls(IoKind::Read);
    });
    PressPauseResume();
    m_engine->StopRequested = 1;
    ASSERT_TRUE(m_page.PumpUntilMessage(WM_JOB_ABORTED));
    m_worker->Join();

    const auto messages = m_page.Messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2].id, static_cast<uint32_t>(WM_JOB_RESUMED)) << Describe(messages);
    EXPECT_EQ(messages.back().id, static_cast<uint32_t>(WM_JOB_ABORTED));
    EXPECT_EQ(job.source->CountCalls(IoKind::Read), readsAtResumed);
    EXPECT_EQ(m_engine->JobFinished.load(), 0);
}

TEST_F(EngineThreadTest, AnUnpluggedSourceIsWaitedForAndTheBlockReadRepeated)
{
    DriveJob job = MakeCloneJob(m_io, 63 * 10 * 512, 63 * 10 * 512);
    job.source->UnplugOnRead(100);
    Start(job, 10);
    uint64_t lostAt = 0;
    m_page.SetHandler([&](const Message& m) {
        if (m.id == WM_SOURCE_LOST) {
            // The page saw the drive go: suspend the worker that waits inside this message.
            lostAt = m_engine->CurrentSector;
            SuspendOnLoss(m);
        }
    });
    ASSERT_TRUE(m_page.PumpUntilMessage(WM_SOURCE_LOST));
    EXPECT_EQ(lostAt, 63u);
    ASSERT_TRUE(WaitFor([&] { return m_worker->IsParked(); }));
    ExpectStandingStill(*job.source);
    EXPECT_EQ(m_engine->SourceWaiting.load(), 1);

    // The drive is back: reopen, release the wait, resume.
    job.source->Replug();
    EXPECT_EQ(m_engine->ReopenHandles(), 1);
    m_engine->SourceWaiting = 0;
    m_worker->Resume();
    m_engine->ThreadRunning = 1;
    ASSERT_TRUE(m_page.PumpUntilMessage(WM_JOB_FINISHED));
    m_worker->Join();

    const auto messages = m_page.Messages();
    EXPECT_EQ(Without(messages, {WM_SOURCE_PROGRESS, WM_DESTINATION_PROGRESS}),
              (std::vector<Message>{{WM_JOB_STARTED, 0, 0}, {WM_SOURCE_LOST, 0, 63}, {WM_JOB_FINISHED, 0, 630}}));
    EXPECT_EQ(job.source->ReadsCovering(100), 2) << "the failed block read and its repetition";
    EXPECT_EQ(job.source->SingleSectorReads(100), 0) << "no sector pass for an unplug";
    EXPECT_EQ(m_engine->SourceLost.load(), 0);
    EXPECT_EQ(job.destination->Contents(), job.source->Contents());
}

// The writes the old handle took before the unplug may not have reached the disk (no flush
// had made them durable yet), so after the reopen the copy goes back to its last durable
// point, here the start, and writes them again.
TEST_F(EngineThreadTest, AnImageOnAnUnpluggedDriveIsReopenedAndCopiedAgainFromTheLastDurablePoint)
{
    FakeDisk& source = m_io.AddDrive(1, 63 * 10 * 512);
    source.FillPattern(1);
    FakeDisk& imageDisk = m_io.AddDrive(2, 63 * 100 * 512);
    FakeDisk& image = m_io.AddImage("/media/usb/disk.hvim");
    image.UnplugOnWrite(200);
    DriveJob job;
    job.source = &source;
    job.destination = &image;
    job.sourceRecord = devicedouble::DriveRecord(source);
    job.destinationRecord = devicedouble::DriveRecord(imageDisk);
    job.sourceRecord.JobMode = job.destinationRecord.JobMode = kJobCreateImage;
    job.destinationRecord.ImagePath = "/media/usb/disk.hvim";
    Start(job, 10);
    m_page.SetHandler([&](const Message& m) { SuspendOnLoss(m); });
    ASSERT_TRUE(m_page.PumpUntilMessage(WM_DESTINATION_LOST));
    ASSERT_TRUE(WaitFor([&] { return m_worker->IsParked(); }));
    EXPECT_EQ(image.SizeBytes(), 189u * 512) << "blocks 0-2 were written before the unplug";

    image.Replug();
    m_engine->OpenExistingImage = 1;
    EXPECT_EQ(m_engine->ReopenHandles(), 1);
    EXPECT_EQ(image.SizeBytes(), 189u * 512) << "reopening keeps what was written";
    m_engine->DestinationWaiting = 0;
    m_worker->Resume();
    m_engine->ThreadRunning = 1;
    ASSERT_TRUE(m_page.PumpUntilMessage(WM_JOB_FINISHED));
    m_worker->Join();

    EXPECT_EQ(Without(m_page.Messages(), {WM_SOURCE_PROGRESS, WM_DESTINATION_PROGRESS}),
              (std::vector<Message>{{WM_JOB_STARTED, 0, 0}, {WM_DESTINATION_LOST, 0, 189}, {WM_JOB_FINISHED, 0, 630}}));
    EXPECT_EQ(image.Contents(), source.Contents());
    EXPECT_EQ(source.ReadsCovering(0), 2) << "read again from the start";
    EXPECT_EQ(image.WritesCovering(0), 2) << "written again from the start";
    EXPECT_EQ(image.WritesCovering(189), 2) << "the failed write and the one after going back";
}

TEST_F(EngineThreadTest, ThePageCanSuspendAWaitingWorkerFromItsOwnThread)
{
    // The loss is confirmed after the lost message returned; meanwhile the drive comes back
    // under another drive number.
    DriveJob job = MakeCloneJob(m_io, 63 * 10 * 512, 63 * 10 * 512);
    job.source->UnplugOnRead(100);
    Start(job, 10);
    ASSERT_TRUE(m_page.PumpUntilMessage(WM_SOURCE_LOST));
    m_engine->ReopenSource = 1;
    ASSERT_TRUE(m_engine->ThreadRunning.load());
    m_engine->SuspendForPause();  // reports the pause right here, on the page's thread
    m_jobPaused = true;
    ASSERT_TRUE(WaitFor([&] { return m_worker->IsParked(); }));
    ExpectStandingStill(*job.source);

    FakeDisk& back = m_io.AddDrive(6, 63 * 10 * 512);
    back.SetContents(job.source->Contents());
    m_engine->CopySourceRecord(devicedouble::DriveRecord(back));
    m_engine->SourceWaiting = 0;
    EXPECT_EQ(m_engine->ReopenHandles(), 1);
    if (!m_engine->ThreadRunning) {
        m_worker->Resume();
        m_engine->ThreadRunning = 1;
    }
    m_engine->ResumeNoticePending = 1;
    m_jobPaused = false;
    ASSERT_TRUE(m_page.PumpUntilMessage(WM_JOB_FINISHED));
    m_worker->Join();

    // The notice is set after the resume, so "Resumed" may come a block later.
    const auto messages = Without(m_page.Messages(), {WM_SOURCE_PROGRESS, WM_DESTINATION_PROGRESS});
    ASSERT_EQ(messages.size(), 5u) << Describe(messages);
    EXPECT_EQ(messages[0], (Message{WM_JOB_STARTED, 0, 0}));
    EXPECT_EQ(messages[1], (Message{WM_SOURCE_LOST, 0, 63}));
    EXPECT_EQ(messages[2], (Message{WM_JOB_PAUSED, 0, 63}));
    EXPECT_EQ(messages[3].id, static_cast<uint32_t>(WM_JOB_RESUMED));
    EXPECT_EQ(messages[4], (Message{WM_JOB_FINISHED, 0, 630}));
    EXPECT_GT(back.CountCalls(IoKind::Read), 0u);
    EXPECT_EQ(job.destination->Contents(), job.source->Contents());
}

// The page's way of taking a drive back without waiting: it asks for the park while the worker
// is held in a long read, goes on with its own work, and replaces a handle once the worker has
// stopped at its next safe point; then it lets it go on.
TEST_F(EngineThreadTest, AParkAskedForDuringALongReadIsTakenAtTheNextSafePoint)
{
    DriveJob job = MakeCloneJob(m_io, 63 * 20 * 512, 63 * 20 * 512);
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
    job.source->SetBeforeIo([&](const devicedouble::IoCall& call) {
        if (call.kind != IoKind::Read || call.offset < 630 * 512)
            return;
        std::unique_lock lock(mutex);
        if (released)
            return;
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    });
    const auto release = [&] {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
    };
    Start(job, 20);
    ASSERT_TRUE(WaitFor([&] {
        m_page.PumpUntil(Never, 1ms);
        std::lock_guard lock(mutex);
        return held;
    }));

    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(m_engine->RequestPark());
    EXPECT_TRUE(m_engine->RequestPark()) << "asked twice, held once";
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 50ms) << "asking waits for nothing";
    EXPECT_FALSE(m_page.PumpUntil(Never, 40ms));
    EXPECT_FALSE(m_engine->WorkerParked()) << "still in its read";

    release();
    ASSERT_TRUE(WaitFor([&] {
        m_page.PumpUntil(Never, 1ms);
        return m_engine->WorkerParked();
    }));
    const uint64_t parkedAt = m_engine->CurrentSector;
    FakeDisk& back = m_io.AddDrive(7, 63 * 20 * 512);
    back.SetContents(job.destination->Contents());
    PHYSIACALMEDIA backRecord = devicedouble::DriveRecord(back);
    backRecord.JobMode = kJobClone;
    m_engine->CopyDestinationRecord(backRecord);
    m_engine->ReopenDestination = 1;
    EXPECT_EQ(m_engine->ReopenHandles(), 1);
    EXPECT_FALSE(m_page.PumpUntil(Never, 20ms));
    EXPECT_EQ(m_engine->CurrentSector, parkedAt) << "parked until released";

    m_engine->ReleasePark();
    ASSERT_TRUE(m_page.PumpUntilMessage(WM_JOB_FINISHED));
    m_worker->Join();
    EXPECT_TRUE(m_engine->WorkerParked()) << "an ended worker needs no park";
    EXPECT_FALSE(m_engine->RequestPark()) << "nothing left to park";
    EXPECT_EQ(m_worker->SuspendCount(), 0u);
    EXPECT_EQ(back.Contents(), job.source->Contents()) << "the rest went to the new handle";
}

// A drive that comes back in the job's last sectors, which take no requests: the resume is
// still reported, before the end.
TEST_F(EngineThreadTest, AResumeInTheTailIsReportedBeforeTheEnd)
{
    DriveJob job = MakeCloneJob(m_io, (63 * 10 + 5) * 512, (63 * 10 + 5) * 512);
    job.source->UnplugOnRead(632);  // a tail sector
    Start(job, 10);
    ASSERT_TRUE(m_page.PumpUntilMessage(WM_SOURCE_LOST));
    m_engine->ReopenSource = 1;
    m_engine->SuspendForPause();
    m_jobPaused = true;
    job.source->Replug();
    EXPECT_EQ(m_engine->ReopenHandles(), 1);
    m_engine->SourceWaiting = 0;
    m_engine->ResumeNoticePending = 1;
    m_worker->Resume();
    m_engine->ThreadRunning = 1;
    m_jobPaused = false;
    ASSERT_TRUE(m_page.PumpUntilMessage(WM_JOB_FINISHED));
    m_worker->Join();
    const auto messages = Without(m_page.Messages(), {WM_SOURCE_PROGRESS, WM_DESTINATION_PROGRESS});
    EXPECT_EQ(messages, (std::vector<Message>{{WM_JOB_STARTED, 0, 0},
                                              {WM_SOURCE_LOST, 0, 632},
                                              {WM_JOB_PAUSED, 0, 632},
                                              {WM_JOB_RESUMED, 0, 634},
                                              {WM_JOB_FINISHED, 0, 634}}))
        << Describe(messages);
    EXPECT_EQ(job.destination->Contents(), job.source->Contents());
}

struct AbortCase {
    const char* name;
    bool destination;
};

class AbortTest : public EngineThreadTest, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(AbortTest, GivingUpOnTheWaitEndsTheRunAtOnce)
{
    const bool destination = GetParam().destination;
    DriveJob job = MakeCloneJob(m_io, 63 * 10 * 512, 63 * 10 * 512);
    const auto destinationBefore = job.destination->Contents();
    if (destination)
        job.destination->UnplugOnWrite(100);
    else
        job.source->UnplugOnRead(100);
    Start(job, 10);
    ASSERT_TRUE(m_page.PumpUntilMessage(destination ? WM_DESTINATION_LOST : WM_SOURCE_LOST));
    EXPECT_FALSE(m_page.PumpUntil(Never, 30ms)) << "the worker waits silently";

    const auto gaveUp = std::chrono::steady_clock::now();
    m_engine->AbortRequested = 1;
    ASSERT_TRUE(WaitFor([&] {
        m_page.PumpUntil(Never, 1ms);
        return m_worker->HasEnded();
    }));
    const auto waited = std::chrono::steady_clock::now() - gaveUp;
    EXPECT_LT(waited, 250ms) << "about one poll of 10 ms is expected";

    // Nothing follows the loss: the write given up on is no write error, the read no bad sector.
    const auto afterLoss = After(m_page.Messages(), destination ? WM_DESTINATION_LOST : WM_SOURCE_LOST);
    EXPECT_TRUE(afterLoss.empty()) << Describe(afterLoss);
    EXPECT_EQ(Slice(job.destination->Contents(), 126 * 512, 504 * 512), Slice(destinationBefore, 126 * 512, 504 * 512));
}

INSTANTIATE_TEST_SUITE_P(Sides, AbortTest,
                         ::testing::Values(AbortCase{"Source", false}, AbortCase{"Destination", true}),
                         [](const ::testing::TestParamInfo<AbortCase>& info) { return std::string(info.param.name); });

}  // namespace
