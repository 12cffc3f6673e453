// The progress page surviving an unplugged drive, on the device double: the drive lists the
// page's enumeration finds are the test's own, device changes are sent by hand.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <map>

#include "controls/DialogTemplate.h"
#include "job/DiskRemoveDlg.h"
#include "job/ProgressControlDialog.h"
#include "tests/job/ProgressPageSupport.h"
#include "tests/support/gui/GuiTest.h"
#include "tests/support/gui/RecordingMessageBox.h"

namespace {

using controls::IDCANCEL;
using controls::IDOK;
using devicedouble::FakeDeviceIo;
using devicedouble::FakeDisk;
using pagetest::Job;
using pagetest::LogColumn;
using pagetest::RunPage;
using pagetest::WaitForLog;
using Page = CProgressControlDialog;
using Dlg = CDiskRemoveDlg;

constexpr uint64_t kJobBytes = 2 << 20;  // 4096 sectors

class ProgressUnplugTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_logDir.isValid());
        Page::ConfirmStop = 1;
    }

    ProgressPageOptions Options()
    {
        ProgressPageOptions options;
        options.deviceIo = &m_io;
        options.watchDeviceChanges = false;
        options.logFolder = m_logDir.path().toStdString();
        options.retryCount = 0;
        options.enumerateDrives = [this](DriveList& drives) {
            ++m_enumerations;
            drives.clear();
            for (const PHYSIACALMEDIA& record : m_listed)
                drives.push_back(std::make_unique<PHYSIACALMEDIA>(CopyRecord(record)));
            return 1;
        };
        options.mountPointsOnDrive = [this](int driveNumber) { return m_mounts[driveNumber]; };
        return options;
    }

    static PHYSIACALMEDIA CopyRecord(const PHYSIACALMEDIA& record)
    {
        PHYSIACALMEDIA copy = std::move(*CopyDriveRecord(record));
        copy.JobMode = 0;
        return copy;
    }
    void List(const PHYSIACALMEDIA& record) { m_listed.push_back(CopyRecord(record)); }
    // A clone on the double whose two drives the enumeration lists.
    Job ListedClone()
    {
        Job job = pagetest::MakeJob(m_io, kJobClone, kJobBytes);
        List(job.source);
        List(job.destination);
        return job;
    }
    void Unlist(int driveNumber)
    {
        std::erase_if(m_listed, [&](const PHYSIACALMEDIA& r) { return r.DriveNumber == driveNumber; });
    }
    // The same drive as `record`, listed again under another drive number.
    static PHYSIACALMEDIA Renumbered(const PHYSIACALMEDIA& record, int driveNumber)
    {
        PHYSIACALMEDIA moved = CopyRecord(record);
        moved.DriveNumber = driveNumber;
        return moved;
    }
    std::vector<QString> Events(const Page& page) const { return LogColumn(page, 0); }

    FakeDeviceIo m_io;
    mwtest::RecordingMessageBox m_boxes;
    pagetest::RecordingShell m_shell;
    QTemporaryDir m_logDir;
    std::vector<PHYSIACALMEDIA> m_listed;
    std::map<int, std::vector<std::string>> m_mounts;
    int m_enumerations = 0;
};

struct Shown {
    QString source, destination;
};

Shown Read(Dlg& dialog)
{
    return {dialog.GetDlgItemText(Dlg::kSourceStateId), dialog.GetDlgItemText(Dlg::kDestinationStateId)};
}

// The destination leaves during a clone and comes back under another drive number, first
// with a file system mounted on it, then free: the copy goes on where the write failed.
TEST_F(ProgressUnplugTest, ADestinationBackUnderAnotherNumberIsWrittenOnOnceNothingOfItIsMounted)
{
    const Job job = ListedClone();
    job.writes->UnplugOnWrite(2000);
    FakeDisk& back = m_io.AddDrive(7, kJobBytes);
    Page page(job.source, &job.destination, DriveList{}, nullptr, Options());

    std::vector<Shown> shown;
    const int result = RunPage(page, [&](Page& p) {
        ASSERT_TRUE(WaitForLog(p, "Destination drive unplugged"));
        Unlist(job.destination.DriveNumber);
        mwtest::WhenModalShown<Dlg>([&](Dlg& d) {
            shown.push_back(Read(d));
            // Back as drive 7, with what the old drive held, but the desktop mounted it.
            back.SetContents(job.writes->Contents());
            m_mounts[7] = {"/media/user/PART1", "/media/user/PART2"};
            List(Renumbered(job.destination, 7));
            mwtest::WhenModalShown<Dlg>([&](Dlg& again) {
                shown.push_back(Read(again));
                m_mounts[7].clear();  // found by the page's own look a second later
            }, 10000);
            p.OnDeviceChange();
        });
        p.OnDeviceChange();
        ASSERT_TRUE(WaitForLog(p, "Completed"));
        mwtest::Click(p.GetDlgItem(Page::kStopFinishId));
    });
    EXPECT_EQ(result, IDOK);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].source, "Source drive available");
    EXPECT_EQ(shown[0].destination, "Waiting for Destination Drive");
    EXPECT_EQ(shown[1].destination, "Unmount /media/user/PART1, /media/user/PART2 to go on");
    EXPECT_EQ(Events(page), (std::vector<QString>{"Started", "Destination drive unplugged", "Paused", "Resumed",
                                                  "Completed"}));
    EXPECT_EQ(LogColumn(page, 1)[1], "1953") << "the block of the failed write (63 x 31)";
    EXPECT_EQ(page.DestinationRecord().DriveNumber, 7);
    EXPECT_EQ(back.Contents(), job.reads->Contents());
}

// The destination comes back, but another program holds it (a volume manager that took the
// half-written copy's partitions), so it cannot be opened for writing: the job waits for it in
// the unplugged-drive dialog, where the user can give up, rather than silently.
TEST_F(ProgressUnplugTest, ADriveBackThatCannotBeOpenedIsWaitedForInTheDialog)
{
    const Job job = ListedClone();
    job.writes->UnplugOnWrite(2000);
    FakeDisk& back = m_io.AddDrive(7, kJobBytes);
    back.SetOpenFailure(platform::IoError::Failed, EBUSY, FakeDisk::OpenScope::WriteOpens);
    Page page(job.source, &job.destination, DriveList{}, nullptr, Options());
    const auto failedWriteOpens = [this] {
        const std::vector<devicedouble::OpenCall> opens = m_io.Opens();
        return std::count_if(opens.begin(), opens.end(), [](const devicedouble::OpenCall& open) {
            return open.kind == devicedouble::OpenKind::DriveForWrite && !open.ok;
        });
    };

    int shownAfterAFailedOpen = 0;
    const int result = RunPage(page, [&](Page& p) {
        ASSERT_TRUE(WaitForLog(p, "Destination drive unplugged"));
        Unlist(job.destination.DriveNumber);
        mwtest::WhenModalShown<Dlg>([&](Dlg&) {
            List(Renumbered(job.destination, 7));
            mwtest::WhenModal(
                [&](QWidget* w) { return qobject_cast<Dlg*>(w) && failedWriteOpens() > 0; },
                [&](QWidget* w) {
                    ++shownAfterAFailedOpen;
                    mwtest::Click(qobject_cast<Dlg*>(w)->GetDlgItem(Dlg::kAbortId));
                },
                10000);
            p.OnDeviceChange();
        });
        p.OnDeviceChange();
        ASSERT_TRUE(mwtest::WaitUntil([&] { return !p.IsStillOpen(); }, 15000));
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(shownAfterAFailedOpen, 1);
    // Whether "Paused" comes before the drive is back depends on when the loss is confirmed.
    const std::vector<QString> events = Events(page);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[1], "Destination drive unplugged");
    EXPECT_EQ(std::count(events.begin(), events.end(), "Completed"), 0);
    EXPECT_TRUE(page.Engine()->AbortRequested.load());
    EXPECT_EQ(back.CountCalls(devicedouble::IoKind::Write), 0u);
}

// A card of the same reader (same device id) but of another size is not the drive that left.
TEST_F(ProgressUnplugTest, ADriveWithTheSameIdButAnotherSizeIsNotTaken)
{
    const Job job = ListedClone();
    job.reads->UnplugOnRead(1000);
    FakeDisk& other = m_io.AddDrive(8, 2 * kJobBytes);
    FakeDisk& back = m_io.AddDrive(9, kJobBytes);
    Page page(job.source, &job.destination, DriveList{}, nullptr, Options());

    int shownTimes = 0;
    const int result = RunPage(page, [&](Page& p) {
        ASSERT_TRUE(WaitForLog(p, "Source drive unplugged"));
        Unlist(job.source.DriveNumber);
        mwtest::WhenModalShown<Dlg>([&](Dlg& d) {
            ++shownTimes;
            EXPECT_EQ(Read(d).source, "Waiting for Source Drive");
            PHYSIACALMEDIA impostor = Renumbered(job.source, 8);
            impostor.Size = std::to_string(2 * kJobBytes);
            List(impostor);
            const int before = m_enumerations;
            p.OnDeviceChange();
            ASSERT_TRUE(mwtest::WaitUntil([&] { return m_enumerations > before; }));
            mwtest::Pump(50);
            EXPECT_TRUE(d.isVisible() && d.IsStillOpen()) << "still waiting";
            back.SetContents(job.reads->Contents());
            List(Renumbered(job.source, 9));
            p.OnDeviceChange();
        });
        p.OnDeviceChange();
        ASSERT_TRUE(WaitForLog(p, "Completed"));
        mwtest::Click(p.GetDlgItem(Page::kStopFinishId));
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(shownTimes, 1);
    EXPECT_EQ(page.SourceRecord().DriveNumber, 9);
    EXPECT_EQ(other.CountCalls(devicedouble::IoKind::Read), 0u);
    EXPECT_EQ(job.writes->Contents(), job.reads->Contents());
}

TEST_F(ProgressUnplugTest, GivingUpClosesThePageWithCancelAndLogsNoCompletionNorWriteError)
{
    const Job job = ListedClone();
    job.writes->UnplugOnWrite(2000);
    Page page(job.source, &job.destination, DriveList{}, nullptr, Options());
    const int result = RunPage(page, [&](Page& p) {
        ASSERT_TRUE(WaitForLog(p, "Destination drive unplugged"));
        Unlist(job.destination.DriveNumber);
        mwtest::WhenModalShown<Dlg>([&](Dlg& d) {
            // Given up on a worker that is suspended by then.
            ASSERT_TRUE(WaitForLog(p, "Paused"));
            mwtest::Click(d.GetDlgItem(Dlg::kAbortId));
        });
        p.OnDeviceChange();
        ASSERT_TRUE(mwtest::WaitUntil([&] { return !p.IsStillOpen(); }, 10000));
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(Events(page), (std::vector<QString>{"Started", "Destination drive unplugged", "Paused"}));
    EXPECT_TRUE(page.Engine()->AbortRequested.load());
}

// Unplugged and back while the user had paused: the handles are reopened, the job stays
// paused until the user resumes it.
TEST_F(ProgressUnplugTest, AnUnplugWhilePausedReopensButStaysPaused)
{
    const Job job = ListedClone();
    Page page(job.source, &job.destination, DriveList{}, nullptr, Options());
    const int result = RunPage(page, [&](Page& p) {
        {
            pagetest::ReadGate gate(*job.reads, 2000);
            ASSERT_TRUE(gate.WaitUntilHeld());
            mwtest::Click(p.GetDlgItem(Page::kPauseResumeId));
        }
        ASSERT_TRUE(WaitForLog(p, "Paused"));
        const size_t opensBefore = m_io.Opens().size();
        Unlist(job.source.DriveNumber);
        mwtest::WhenModalShown<Dlg>([&](Dlg&) {
            List(job.source);
            p.OnDeviceChange();
        });
        p.OnDeviceChange();
        ASSERT_TRUE(mwtest::WaitUntil([&] { return m_io.Opens().size() > opensBefore && !p.RemoveDialog().isVisible(); }));
        mwtest::Pump(100);
        EXPECT_EQ(p.JobPaused, 1);
        EXPECT_EQ(p.GetDlgItemText(Page::kPauseResumeId), "&Resume");
        EXPECT_EQ(Events(p), (std::vector<QString>{"Started", "Paused"}));
        mwtest::Click(p.GetDlgItem(Page::kPauseResumeId));
        ASSERT_TRUE(WaitForLog(p, "Completed"));
        mwtest::Click(p.GetDlgItem(Page::kStopFinishId));
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(Events(page), (std::vector<QString>{"Started", "Paused", "Resumed", "Completed"}));
    EXPECT_EQ(job.writes->Contents(), job.reads->Contents());
}

TEST_F(ProgressUnplugTest, AChangeOfAnUnrelatedDriveChangesNothing)
{
    const Job job = ListedClone();
    FakeDisk& unrelated = m_io.AddDrive(5, kJobBytes);
    Page page(job.source, &job.destination, DriveList{}, nullptr, Options());
    const int result = RunPage(page, [&](Page& p) {
        pagetest::ReadGate gate(*job.reads, 2000);
        ASSERT_TRUE(gate.WaitUntilHeld());
        List(devicedouble::DriveRecord(unrelated));
        p.OnDeviceChange();
        p.OnDeviceChange();
        p.OnDeviceChange();
        ASSERT_TRUE(mwtest::WaitUntil([&] { return m_enumerations == 2 && p.PendingDeviceEvents == 0; }))
            << "a burst of changes costs two m_enumerations";
        EXPECT_EQ(p.Drives().size(), 3u);
        EXPECT_EQ(p.SourceMissing + p.DestinationMissing, 0);
        gate.Release();
        ASSERT_TRUE(WaitForLog(p, "Completed"));
        mwtest::Click(p.GetDlgItem(Page::kStopFinishId));
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(Events(page), (std::vector<QString>{"Started", "Completed"}));
}

// A drive that answered "gone" but never left the list (it answers again): the page confirms
// the loss itself after 10 s, finds the drive answering, and the job goes on.
TEST_F(ProgressUnplugTest, ALossNoScanConfirmsIsConfirmedByThePageItself)
{
    const Job job = ListedClone();
    job.reads->UnplugOnRead(1000);
    Page page(job.source, &job.destination, DriveList{}, nullptr, Options());
    const int result = RunPage(page, [&](Page& p) {
        ASSERT_TRUE(WaitForLog(p, "Source drive unplugged"));
        job.reads->Replug();
        ASSERT_TRUE(WaitForLog(p, "Completed", 30000));
        mwtest::Click(p.GetDlgItem(Page::kStopFinishId));
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(Events(page), (std::vector<QString>{"Started", "Source drive unplugged", "Paused", "Resumed",
                                                  "Completed"}));
    EXPECT_EQ(job.writes->Contents(), job.reads->Contents());
}

}  // namespace
