// The engine on a real worker thread, steered from a page thread the way the progress page
// does it: pause and resume, stop while paused, and the wait for an unplugged drive.
#include <gtest/gtest.h>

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
        if (jobPaused) {
            if (!engine->ThreadRunning) {
                worker->Resume();
                engine->ThreadRunning = 1;
            }
            engine->ResumeNoticePending = 1;
            jobPaused = false;
        } else {
            jobPaused = true;
            engine->PauseRequested = 1;
        }
    }

    void PauseAtCell(uint32_t cell)
    {
        page.SetHandler([this, cell](const Message& m) {
            if (m.id == WM_SOURCE_PROGRESS && m.wParam == cell)
                PressPauseResume();
        });
    }

    // Nothing arrives and nothing is read for a while: the worker really stands still.
    void ExpectStandingStill(const FakeDisk& source)
    {
        const size_t reads = source.CountCalls(IoKind::Read);
        const size_t messages = page.Messages().size();
        EXPECT_FALSE(page.PumpUntil(Never, 40ms));
        EXPECT_EQ(source.CountCalls(IoKind::Read), reads);
        EXPECT_EQ(page.Messages().size(), messages);
    }

    bool jobPaused = false;
};

TEST_F(EngineThreadTest, PauseSuspendsTheWorkerUntilTheUserResumes)
{
    DriveJob job = MakeCloneJob(io, 63 * 40 * 512, 63 * 40 * 512);
    Start(job, 40);
    PauseAtCell(5);
    uint64_t pausedAt = 0;
    ASSERT_TRUE(page.PumpUntil([&](const Message& m) {
        if (m.id == WM_JOB_PAUSED)
            pausedAt = engine->CurrentSector;  // read while the worker waits in Send
        return m.id == WM_JOB_PAUSED;
    }));
    EXPECT_EQ(pausedAt, 5u * 63);
    ASSERT_TRUE(WaitFor([&] { return worker->IsParked(); }));
    EXPECT_EQ(engine->ThreadRunning.load(), 0);
    ExpectStandingStill(*job.source);

    PressPauseResume();
    ASSERT_TRUE(page.PumpUntilMessage(WM_JOB_FINISHED));
    worker->Join();
    // The page resumes the thread before it sets the notice, so the worker may pass a block
    // before it reports; nothing but progress comes in between.
    const auto afterPause = Without(After(page.Messages(), WM_JOB_PAUSED), {WM_SOURCE_PROGRESS, WM_DESTINATION_PROGRESS});
    ASSERT_EQ(afterPause.size(), 2u) << Describe(page.Messages());
    EXPECT_EQ(afterPause[0].id, static_cast<uint32_t>(WM_JOB_RESUMED));
    EXPECT_EQ(afterPause[1], (Message{WM_JOB_FINISHED, 0, 63 * 40}));
    EXPECT_EQ(job.destination->Contents(), job.source->Contents());
}

TEST_F(EngineThreadTest, AResumeSentFromThePausedHandlerIsNotLost)
{
    // The user presses Resume the moment the pause is reported.
    DriveJob job = MakeCloneJob(io, 63 * 40 * 512, 63 * 40 * 512);
    Start(job, 40);
    page.SetHandler([this](const Message& m) {
        if ((m.id == WM_SOURCE_PROGRESS && m.wParam == 5) || m.id == WM_JOB_PAUSED)
            PressPauseResume();
    });
    ASSERT_TRUE(page.PumpUntilMessage(WM_JOB_FINISHED, 10s)) << Describe(page.Messages());
    worker->Join();
    EXPECT_EQ(Without(page.Messages(), {WM_SOURCE_PROGRESS, WM_DESTINATION_PROGRESS}),
              (std::vector<Message>{{WM_JOB_STARTED, 0, 0},
                                    {WM_JOB_PAUSED, 0, 5 * 63},
                                    {WM_JOB_RESUMED, 0, 5 * 63},
                                    {WM_JOB_FINISHED, 0, 63 * 40}}));
    EXPECT_EQ(worker->SuspendCount(), 0u);
}

TEST_F(EngineThreadTest, StopWhilePausedReportsResumedThenAbortedAndReadsNothingMore)
{
    DriveJob job = MakeCloneJob(io, 63 * 40 * 512, 63 * 40 * 512);
    Start(job, 40);
    PauseAtCell(5);
    ASSERT_TRUE(page.PumpUntilMessage(WM_JOB_PAUSED));
    ASSERT_TRUE(WaitFor([&] { return worker->IsParked(); }));

    // Stop, confirmed: the page resumes the worker as the Resume button does, then stops.
    size_t readsAtResumed = 0;
    page.SetHandler([&](const Message& m) {
        if (m.id == WM_JOB_RESUMED)
            readsAtResumed = job.source->CountCalls(IoKind::Read);
    });
    PressPauseResume();
    engine->StopRequested = 1;
    ASSERT_TRUE(page.PumpUntilMessage(WM_JOB_ABORTED));
    worker->Join();

    const auto messages = page.Messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2].id, static_cast<uint32_t>(WM_JOB_RESUMED)) << Describe(messages);
    EXPECT_EQ(messages.back().id, static_cast<uint32_t>(WM_JOB_ABORTED));
    EXPECT_EQ(job.source->CountCalls(IoKind::Read), readsAtResumed);
    EXPECT_EQ(engine->JobFinished.load(), 0);
}

TEST_F(EngineThreadTest, AnUnpluggedSourceIsWaitedForAndTheBlockReadRepeated)
{
    DriveJob job = MakeCloneJob(io, 63 * 10 * 512, 63 * 10 * 512);
    job.source->UnplugOnRead(100);
    Start(job, 10);
    uint64_t lostAt = 0;
    page.SetHandler([&](const Message& m) {
        if (m.id == WM_SOURCE_LOST) {
            // The page saw the drive go: suspend the worker that waits inside this message.
            lostAt = engine->CurrentSector;
            SuspendOnLoss(m);
        }
    });
    ASSERT_TRUE(page.PumpUntilMessage(WM_SOURCE_LOST));
    EXPECT_EQ(lostAt, 63u);
    ASSERT_TRUE(WaitFor([&] { return worker->IsParked(); }));
    ExpectStandingStill(*job.source);
    EXPECT_EQ(engine->SourceWaiting.load(), 1);

    // The drive is back: reopen, release the wait, resume.
    job.source->Replug();
    EXPECT_EQ(engine->ReopenHandles(), 1);
    engine->SourceWaiting = 0;
    worker->Resume();
    engine->ThreadRunning = 1;
    ASSERT_TRUE(page.PumpUntilMessage(WM_JOB_FINISHED));
    worker->Join();

    const auto messages = page.Messages();
    EXPECT_EQ(Without(messages, {WM_SOURCE_PROGRESS, WM_DESTINATION_PROGRESS}),
              (std::vector<Message>{{WM_JOB_STARTED, 0, 0}, {WM_SOURCE_LOST, 0, 63}, {WM_JOB_FINISHED, 0, 630}}));
    EXPECT_EQ(job.source->ReadsCovering(100), 2) << "the failed block read and its repetition";
    EXPECT_EQ(job.source->SingleSectorReads(100), 0) << "no sector pass for an unplug";
    EXPECT_EQ(engine->SourceLost.load(), 0);
    EXPECT_EQ(job.destination->Contents(), job.source->Contents());
}

// The writes the old handle took before the unplug may not have reached the disk (no flush
// had made them durable yet), so after the reopen the copy goes back to its last durable
// point, here the start, and writes them again.
TEST_F(EngineThreadTest, AnImageOnAnUnpluggedDriveIsReopenedAndCopiedAgainFromTheLastDurablePoint)
{
    FakeDisk& source = io.AddDrive(1, 63 * 10 * 512);
    source.FillPattern(1);
    FakeDisk& imageDisk = io.AddDrive(2, 63 * 100 * 512);
    FakeDisk& image = io.AddImage("/media/usb/disk.hvim");
    image.UnplugOnWrite(200);
    DriveJob job;
    job.source = &source;
    job.destination = &image;
    job.sourceRecord = devicedouble::DriveRecord(source);
    job.destinationRecord = devicedouble::DriveRecord(imageDisk);
    job.sourceRecord.JobMode = job.destinationRecord.JobMode = kJobCreateImage;
    job.destinationRecord.ImagePath = "/media/usb/disk.hvim";
    Start(job, 10);
    page.SetHandler([&](const Message& m) { SuspendOnLoss(m); });
    ASSERT_TRUE(page.PumpUntilMessage(WM_DESTINATION_LOST));
    ASSERT_TRUE(WaitFor([&] { return worker->IsParked(); }));
    EXPECT_EQ(image.SizeBytes(), 189u * 512) << "blocks 0-2 were written before the unplug";

    image.Replug();
    engine->OpenExistingImage = 1;
    EXPECT_EQ(engine->ReopenHandles(), 1);
    EXPECT_EQ(image.SizeBytes(), 189u * 512) << "reopening keeps what was written";
    engine->DestinationWaiting = 0;
    worker->Resume();
    engine->ThreadRunning = 1;
    ASSERT_TRUE(page.PumpUntilMessage(WM_JOB_FINISHED));
    worker->Join();

    EXPECT_EQ(Without(page.Messages(), {WM_SOURCE_PROGRESS, WM_DESTINATION_PROGRESS}),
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
    DriveJob job = MakeCloneJob(io, 63 * 10 * 512, 63 * 10 * 512);
    job.source->UnplugOnRead(100);
    Start(job, 10);
    ASSERT_TRUE(page.PumpUntilMessage(WM_SOURCE_LOST));
    engine->ReopenSource = 1;
    ASSERT_TRUE(engine->ThreadRunning.load());
    engine->SuspendForPause();  // reports the pause right here, on the page's thread
    jobPaused = true;
    ASSERT_TRUE(WaitFor([&] { return worker->IsParked(); }));
    ExpectStandingStill(*job.source);

    FakeDisk& back = io.AddDrive(6, 63 * 10 * 512);
    back.SetContents(job.source->Contents());
    engine->CopySourceRecord(devicedouble::DriveRecord(back));
    engine->SourceWaiting = 0;
    EXPECT_EQ(engine->ReopenHandles(), 1);
    if (!engine->ThreadRunning) {
        worker->Resume();
        engine->ThreadRunning = 1;
    }
    engine->ResumeNoticePending = 1;
    jobPaused = false;
    ASSERT_TRUE(page.PumpUntilMessage(WM_JOB_FINISHED));
    worker->Join();

    // The notice is set after the resume, so "Resumed" may come a block later.
    const auto messages = Without(page.Messages(), {WM_SOURCE_PROGRESS, WM_DESTINATION_PROGRESS});
    ASSERT_EQ(messages.size(), 5u) << Describe(messages);
    EXPECT_EQ(messages[0], (Message{WM_JOB_STARTED, 0, 0}));
    EXPECT_EQ(messages[1], (Message{WM_SOURCE_LOST, 0, 63}));
    EXPECT_EQ(messages[2], (Message{WM_JOB_PAUSED, 0, 63}));
    EXPECT_EQ(messages[3].id, static_cast<uint32_t>(WM_JOB_RESUMED));
    EXPECT_EQ(messages[4], (Message{WM_JOB_FINISHED, 0, 630}));
    EXPECT_GT(back.CountCalls(IoKind::Read), 0u);
    EXPECT_EQ(job.destination->Contents(), job.source->Contents());
}

// A drive that comes back in the job's last sectors, which take no requests: the resume is
// still reported, before the end.
TEST_F(EngineThreadTest, AResumeInTheTailIsReportedBeforeTheEnd)
{
    DriveJob job = MakeCloneJob(io, (63 * 10 + 5) * 512, (63 * 10 + 5) * 512);
    job.source->UnplugOnRead(632);  // a tail sector
    Start(job, 10);
    ASSERT_TRUE(page.PumpUntilMessage(WM_SOURCE_LOST));
    engine->ReopenSource = 1;
    engine->SuspendForPause();
    jobPaused = true;
    job.source->Replug();
    EXPECT_EQ(engine->ReopenHandles(), 1);
    engine->SourceWaiting = 0;
    worker->Resume();
    engine->ThreadRunning = 1;
    engine->ResumeNoticePending = 1;
    jobPaused = false;
    ASSERT_TRUE(page.PumpUntilMessage(WM_JOB_FINISHED));
    worker->Join();
    const auto messages = Without(page.Messages(), {WM_SOURCE_PROGRESS, WM_DESTINATION_PROGRESS});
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
    DriveJob job = MakeCloneJob(io, 63 * 10 * 512, 63 * 10 * 512);
    const auto destinationBefore = job.destination->Contents();
    if (destination)
        job.destination->UnplugOnWrite(100);
    else
        job.source->UnplugOnRead(100);
    Start(job, 10);
    ASSERT_TRUE(page.PumpUntilMessage(destination ? WM_DESTINATION_LOST : WM_SOURCE_LOST));
    EXPECT_FALSE(page.PumpUntil(Never, 30ms)) << "the worker waits silently";

    const auto gaveUp = std::chrono::steady_clock::now();
    engine->AbortRequested = 1;
    ASSERT_TRUE(WaitFor([&] {
        page.PumpUntil(Never, 1ms);
        return worker->HasEnded();
    }));
    const auto waited = std::chrono::steady_clock::now() - gaveUp;
    EXPECT_LT(waited, 250ms) << "about one poll of 10 ms is expected";

    // Nothing follows the loss: the write given up on is no write error, the read no bad sector.
    const auto afterLoss = After(page.Messages(), destination ? WM_DESTINATION_LOST : WM_SOURCE_LOST);
    EXPECT_TRUE(afterLoss.empty()) << Describe(afterLoss);
    EXPECT_EQ(Slice(job.destination->Contents(), 126 * 512, 504 * 512), Slice(destinationBefore, 126 * 512, 504 * 512));
}

INSTANTIATE_TEST_SUITE_P(Sides, AbortTest,
                         ::testing::Values(AbortCase{"Source", false}, AbortCase{"Destination", true}),
                         [](const ::testing::TestParamInfo<AbortCase>& info) { return std::string(info.param.name); });

}  // namespace
