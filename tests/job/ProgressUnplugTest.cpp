// SPDX-License-Identifier: GPL-3.0-or-later
// The progress page surviving an unplugged drive, on the device double: the drive lists the
// page's enumeration finds are the test's own, device changes are sent by hand.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <map>
#include <thread>

#include "controls/DialogTemplate.h"
#include "job/DiskRemoveDlg.h"
#include "job/FinishDialog.h"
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

// The longest time the user-interface thread went without serving its events while the meter
// lived (a 5 ms timer that notes the gaps between its ticks).
class StallMeter {
public:
    StallMeter() : m_last(Clock::now())
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const Clock::time_point now = Clock::now();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_timer.start(5);
    }
    long LongestMs() const { return std::chrono::duration_cast<std::chrono::milliseconds>(m_longest).count(); }

private:
    using Clock = std::chrono::steady_clock;
    QTimer m_timer;
    Clock::time_point m_last;
    Clock::duration m_longest{};
};

// Counts the unplugged-drive dialogs shown while it lives, and gives each up at once, so that
// a dialog that must not show fails the test instead of leaving it waiting.
class DialogWatch {
public:
    DialogWatch()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<Dlg*>(QApplication::activeModalWidget());
            if (dialog && dialog->isVisible() && dialog->IsStillOpen()) {
                ++m_shown;
                dialog->EndDialog(IDCANCEL);
            }
        });
        m_timer.start(10);
    }
    int Shown() const { return m_shown; }

private:
    QTimer m_timer;
    int m_shown = 0;
};

constexpr const char* kInvalidDestination = "Invalid Handle in Destination";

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

// The worker waits in its last notification while the page shows the completion box or the
// countdown. A drive that leaves and comes back meanwhile is none of the page's business: no
// enumeration, no dialog, nothing that would wait for the worker (which waits for the page).
TEST_F(ProgressUnplugTest, DeviceChangesAfterTheEndAreNotFollowed)
{
    for (const int action : {CFinishDialog::kNoAction, CFinishDialog::kActionRestart}) {
        SCOPED_TRACE(action == CFinishDialog::kNoAction ? "completion box" : "countdown");
        m_listed.clear();
        FakeDeviceIo io;
        const Job job = pagetest::MakeJob(io, kJobClone, kJobBytes);
        List(job.source);
        List(job.destination);
        ProgressPageOptions options = Options();
        options.deviceIo = &io;
        options.endOfJobAction = action;
        options.countdownTickMs = 100;
        Page page(job.source, &job.destination, DriveList{}, nullptr, options);
        DialogWatch watch;
        int enumerationsAtTheEnd = -1;
        bool followed = false;
        // Runs while the box or the countdown is open.
        const auto unplugAndReplug = [&] {
            enumerationsAtTheEnd = m_enumerations;
            Unlist(job.destination.DriveNumber);
            page.OnDeviceChange();
            mwtest::Pump(100);
            followed = m_enumerations != enumerationsAtTheEnd;
            List(job.destination);
            if (followed)
                return;  // a page that follows the return would wait for the worker for good
            page.OnDeviceChange();
            mwtest::Pump(100);
            followed = m_enumerations != enumerationsAtTheEnd;
        };
        m_boxes.OnShow([&](const platform::MessageBoxRequest& box) {
            if (box.text.find("process completed") != std::string::npos)
                unplugAndReplug();
        });
        if (action != CFinishDialog::kNoAction) {
            mwtest::WhenModalShown<CFinishDialog>([&](CFinishDialog& countdown) {
                unplugAndReplug();
                mwtest::Click(countdown.GetDlgItem(IDCANCEL));
            }, 10000);
        }
        const int result = RunPage(page, [&](Page& p) {
            ASSERT_TRUE(WaitForLog(p, "Completed"));
            ASSERT_TRUE(mwtest::WaitUntil([&] { return enumerationsAtTheEnd >= 0; }, 5000));
            ASSERT_TRUE(mwtest::WaitUntil([&] { return p.GetDlgItemText(Page::kStopFinishId) == "&Finish"; }));
            mwtest::Click(p.GetDlgItem(Page::kStopFinishId));
        });
        m_boxes.OnShow(nullptr);
        EXPECT_EQ(result, IDOK);
        EXPECT_FALSE(followed) << "an enumeration after the end";
        EXPECT_EQ(watch.Shown(), 0) << "the unplugged-drive dialog after the end";
        EXPECT_EQ(Events(page), (std::vector<QString>{"Started", "Completed"}));
    }
}

// The destination leaves and comes back while the worker is held in a long read of the source:
// the page asks the worker to stop and goes on serving its events until it has, then takes the
// drive back; it never stands still waiting for the read.
TEST_F(ProgressUnplugTest, AReturnedDriveIsTakenBackWithoutTheUiThreadWaitingForALongRead)
{
    constexpr auto kReadLength = std::chrono::milliseconds(1000);
    const Job job = ListedClone();
    Page page(job.source, &job.destination, DriveList{}, nullptr, Options());
    long longestStallMs = -1;
    const int result = RunPage(page, [&](Page& p) {
        pagetest::ReadGate gate(*job.reads, 2000);
        ASSERT_TRUE(gate.WaitUntilHeld());
        Unlist(job.destination.DriveNumber);
        mwtest::WhenModalShown<Dlg>([&](Dlg&) {
            StallMeter meter;
            // The read ends a second from now, on another thread: a page that waited for it
            // would stand still that long, but not for ever.
            std::thread readEnds([&] {
                std::this_thread::sleep_for(kReadLength);
                gate.Release();
            });
            List(job.destination);
            p.OnDeviceChange();
            mwtest::Pump(static_cast<int>(kReadLength.count()) + 200);
            longestStallMs = meter.LongestMs();
            readEnds.join();
        });
        p.OnDeviceChange();
        ASSERT_TRUE(WaitForLog(p, "Completed"));
        mwtest::Click(p.GetDlgItem(Page::kStopFinishId));
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_GE(longestStallMs, 0);
    EXPECT_LT(longestStallMs, 100) << "the UI thread stood still while the worker was in its read";
    EXPECT_EQ(Events(page), (std::vector<QString>{"Started", "Resumed", "Completed"}));
    EXPECT_EQ(job.writes->Contents(), job.reads->Contents());
}

// A destination back but held by another program: "Invalid Handle in Destination" once for
// this return, not at every second's try; meanwhile the dialog stays on screen with Abort,
// its destination row saying why it still waits. Once the other program lets go, the job goes
// on by itself.
TEST_F(ProgressUnplugTest, ADriveBackThatCannotBeOpenedIsToldOfOnceWhileTheDialogWaitsWithANote)
{
    const Job job = ListedClone();
    job.writes->UnplugOnWrite(2000);
    FakeDisk& back = m_io.AddDrive(7, kJobBytes);
    back.SetContents(job.writes->Contents());
    back.SetOpenFailure(platform::IoError::Failed, EBUSY, FakeDisk::OpenScope::WriteOpens);
    Page page(job.source, &job.destination, DriveList{}, nullptr, Options());
    const auto writeOpens = [this](bool ok) {
        const std::vector<devicedouble::OpenCall> opens = m_io.Opens();
        return std::count_if(opens.begin(), opens.end(), [ok](const devicedouble::OpenCall& open) {
            return open.kind == devicedouble::OpenKind::DriveForWrite && open.ok == ok && open.name.ends_with("7");
        });
    };
    const auto invalidHandleBoxes = [this] {
        const auto shown = m_boxes.Shown();
        return std::count_if(shown.begin(), shown.end(),
                             [](const platform::MessageBoxRequest& box) { return box.text == kInvalidDestination; });
    };

    QString note;
    int hiddenWhileRefused = 0;
    long boxesWhileRefused = -1;
    const int result = RunPage(page, [&](Page& p) {
        ASSERT_TRUE(WaitForLog(p, "Destination drive unplugged"));
        Unlist(job.destination.DriveNumber);
        mwtest::WhenModalShown<Dlg>([&](Dlg&) {
            List(Renumbered(job.destination, 7));
            p.OnDeviceChange();
        });
        mwtest::WhenModal(
            [&](QWidget* w) { return qobject_cast<Dlg*>(w) && writeOpens(false) > 0; },
            [&](QWidget* w) {
                auto& dialog = *qobject_cast<Dlg*>(w);
                note = dialog.GetDlgItemText(Dlg::kDestinationStateId);
                EXPECT_FALSE(mwtest::SaveForReview(&dialog, "unplugged-drive-dialog-refused").isEmpty());
                // Three more tries, a second apart, with the dialog on screen all the while.
                const long triesBefore = writeOpens(false);
                mwtest::WaitUntil([&] {
                    if (!dialog.isVisible() || !dialog.IsStillOpen() || !dialog.GetDlgItem(Dlg::kAbortId)->isEnabled())
                        ++hiddenWhileRefused;
                    return writeOpens(false) >= triesBefore + 3;
                }, 10000);
                boxesWhileRefused = invalidHandleBoxes();
                back.ClearOpenFailure();  // the other program lets go
                ASSERT_TRUE(mwtest::WaitUntil([&] { return !dialog.IsStillOpen(); }, 5000));
            },
            10000);
        p.OnDeviceChange();
        ASSERT_TRUE(WaitForLog(p, "Completed", 20000));
        mwtest::Click(p.GetDlgItem(Page::kStopFinishId));
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(note, "Back, but it cannot be opened yet");
    EXPECT_EQ(hiddenWhileRefused, 0) << "the dialog left the screen while the drive was refused";
    EXPECT_GE(writeOpens(false), 4);
    EXPECT_EQ(boxesWhileRefused, 1) << m_boxes.Texts();
    EXPECT_EQ(invalidHandleBoxes(), 1) << m_boxes.Texts();
    EXPECT_EQ(writeOpens(true), 1);
    EXPECT_EQ(Events(page).back(), "Completed");
    EXPECT_EQ(back.Contents(), job.reads->Contents());
}

// The source leaves and comes back while the worker is in a long read of it: the page finds it
// again before the read fails and the worker tells of the loss. That late message is answered
// by the drive's take-back; it does not pause the job ten seconds later.
TEST_F(ProgressUnplugTest, ALateLossOfADriveAlreadyFoundAgainDoesNotPauseTheJob)
{
    const Job job = ListedClone();
    Page page(job.source, &job.destination, DriveList{}, nullptr, Options());
    const int result = RunPage(page, [&](Page& p) {
        // Held in the read at 2000, then (to keep the job running) at 3500.
        pagetest::ReadGate gate(*job.reads, std::vector<uint64_t>{2000, 3500});
        ASSERT_TRUE(gate.WaitUntilHeld());
        job.reads->Unplug();
        Unlist(job.source.DriveNumber);
        // The reads are let go on another thread: a page that waited for one would wait for
        // good otherwise. The read on the old handle fails a little after the drive is back;
        // the one at 3500 ends when the test has looked, or at the latest after 15 s.
        std::mutex mutex;
        std::condition_variable looked;
        bool done = false;
        std::thread readsEnd;
        mwtest::WhenModalShown<Dlg>([&](Dlg&) {
            job.reads->Replug();
            List(job.source);
            readsEnd = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                gate.Release();
                std::unique_lock lock(mutex);
                looked.wait_for(lock, std::chrono::seconds(15), [&] { return done; });
                gate.Release();
            });
            p.OnDeviceChange();
        });
        p.OnDeviceChange();
        ASSERT_TRUE(WaitForLog(p, "Source drive unplugged"));
        ASSERT_TRUE(gate.WaitUntilHeld());
        // Longer than a loss waits for its confirmation (kUnconfirmedLossPolls x kLostPollMs).
        mwtest::Pump(Page::kUnconfirmedLossPolls * Page::kLostPollMs + 500);
        EXPECT_EQ(p.JobPaused, 0);
        EXPECT_EQ(p.GetDlgItemText(Page::kPauseResumeId), "&Pause");
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        looked.notify_all();
        readsEnd.join();
        ASSERT_TRUE(WaitForLog(p, "Completed"));
        mwtest::Click(p.GetDlgItem(Page::kStopFinishId));
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(Events(page), (std::vector<QString>{"Started", "Source drive unplugged", "Resumed", "Completed"}));
    EXPECT_EQ(job.writes->Contents(), job.reads->Contents());
}

// While the unplugged-drive dialog hides for a display change, the page underneath is disabled:
// its Pause/Resume button cannot resume a worker whose drive is still missing.
TEST_F(ProgressUnplugTest, ThePageTakesNoClicksWhileItsDialogHidesForADisplayChange)
{
    const Job job = ListedClone();
    job.writes->UnplugOnWrite(2000);
    Page page(job.source, &job.destination, DriveList{}, nullptr, Options());
    bool disabledWhileHidden = false;
    bool enabledWhenBack = false;
    const int result = RunPage(page, [&](Page& p) {
        ASSERT_TRUE(WaitForLog(p, "Destination drive unplugged"));
        Unlist(job.destination.DriveNumber);
        mwtest::WhenModalShown<Dlg>([&](Dlg& d) {
            ASSERT_TRUE(WaitForLog(p, "Paused"));
            d.OnDisplayChange();
            ASSERT_TRUE(d.IsHiddenForDisplayChange());
            disabledWhileHidden = !p.isEnabled();
            EXPECT_FALSE(mwtest::SaveForReview(&p, "progress-page-while-dialog-hidden").isEmpty());
            mwtest::Click(p.GetDlgItem(Page::kPauseResumeId));
            mwtest::Pump(50);
            EXPECT_EQ(p.JobPaused, 1);
            EXPECT_EQ(p.Engine()->ThreadRunning.load(), 0) << "the worker was resumed";
            ASSERT_TRUE(mwtest::WaitUntil([&] { return d.isVisible(); }, 5000));
            enabledWhenBack = p.isEnabled() && d.isEnabled();
            mwtest::Click(d.GetDlgItem(Dlg::kAbortId));
        });
        p.OnDeviceChange();
        ASSERT_TRUE(mwtest::WaitUntil([&] { return !p.IsStillOpen(); }, 10000));
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(disabledWhileHidden);
    EXPECT_TRUE(enabledWhenBack);
    EXPECT_TRUE(page.isEnabled());
    EXPECT_EQ(Events(page), (std::vector<QString>{"Started", "Destination drive unplugged", "Paused"}));
}

}  // namespace
