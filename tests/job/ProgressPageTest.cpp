// SPDX-License-Identifier: GPL-3.0-or-later
// The progress page running real jobs on the device double: the texts per job, completion
// and the countdown, pause / resume / stop with their confirmations, closing, bad sectors
// and write errors in the log and on the sector map, the log files, refused jobs.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "controls/Colors.h"
#include "controls/DialogTemplate.h"
#include "controls/DocumentViewer.h"
#include "controls/XTMyListCtrl.h"
#include "controls/markup/MarkupStatic.h"
#include "job/FinishDialog.h"
#include "job/ProgressControlDialog.h"
#include "job/ScanControl.h"
#include "platform/Shell.h"
#include "tests/job/ProgressPageSupport.h"
#include "tests/support/gui/GuiTest.h"
#include "tests/support/gui/RecordingMessageBox.h"

namespace {

using controls::IDCANCEL;
using controls::IDOK;
using devicedouble::FakeDeviceIo;
using pagetest::Job;
using pagetest::LogColumn;
using pagetest::RunPage;
using pagetest::WaitForLog;
using platform::MsgIcon;
using platform::MsgResult;
using Page = CProgressControlDialog;

// Each test builds a job on the device double, constructs a page with the fixture's Options, and
// lets RunPage show it while a driver presses buttons and waits for log rows. Where the moment
// matters, a ReadGate holds the worker in one known read, so the page can be looked at between a
// request and the engine's answer. Message boxes and opened documents go to recorders, and the log
// files land in a temporary folder. Many expected numbers follow from the job size: 4096 sectors
// are read in blocks of 63, and the map's 450 cells stand for 9 sectors each.
constexpr uint64_t kJobBytes = 2 << 20;  // 4096 sectors: 65 blocks and a tail

class ProgressPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_logDir.isValid());
        // The flag is static and shared by all pages of the process, so a value left by an earlier
        // test must not reach this one.
        Page::ConfirmStop = 1;
    }

    // Reads m_io and m_endOfJobAction at the time of the call, so a test that changes either has
    // to do it before asking for the options.
    ProgressPageOptions Options() const
    {
        ProgressPageOptions options;
        // A borrowed pointer: the fixture keeps ownership, and a page using it has to be gone
        // before m_io is replaced.
        options.deviceIo = m_io.get();
        // The machine's real drives come and go with other tests; these jobs run on the double.
        options.watchDeviceChanges = false;
        options.logFolder = m_logDir.path().toStdString();
        // A second of the end-of-job countdown lasts 2 ms, so the tests can let it run out.
        options.countdownTickMs = 2;
        // Without re-reads a bad sector is reported after its first failure.
        options.retryCount = 0;
        options.endOfJobAction = m_endOfJobAction;
        return options;
    }
    std::string JobLog() const { return m_logDir.filePath("SectorVault.log").toStdString(); }
    std::string MainLog() const { return m_logDir.filePath("SectorVault_Main.log").toStdString(); }

    static QString Text(const Page& page, int id) { return page.GetDlgItemText(id); }
    static bool Enabled(const Page& page, int id) { return page.GetDlgItem(id)->isEnabled(); }
    static void Press(Page& page, int id) { mwtest::Click(page.GetDlgItem(id)); }

    // Declared first and therefore destroyed last, after the recorders and the log folder.
    std::unique_ptr<FakeDeviceIo> m_io = std::make_unique<FakeDeviceIo>();
    mwtest::RecordingMessageBox m_boxes;
    pagetest::RecordingShell m_shell;
    QTemporaryDir m_logDir;
    DriveList m_drives;
    int m_endOfJobAction = CFinishDialog::kNoAction;
};

// --- a whole job, every mode ---------------------------------------------------------------

struct ModeCase {
    int mode;
    const char* completion;  // the information box
    const char* sourceCaption, *destinationCaption, *sourceName, *destinationName;
    // The header lines are compared whole, so blanks and colons count.
    const char* headerProcess, *headerSource, *headerDestination;  // "" when none
};

// The scan keeps the destination caption but has an empty name, and its log header has no
// destination line. The leading blank before "Destination drive" and the doubled colon after
// "Source path" are part of the text the page writes.
const ModeCase kModes[] = {
    {kJobClone, "Cloning process completed", "Source drive          :", "Destination drive  :", "Drive #  1", "Drive #  2",
     "Process name : Cloning", "Source drive : Drive #  1", " Destination drive : Drive #  2"},
    {kJobCreateImage, "Imaging process completed", "Source drive          :", "Destination Path    :", "Drive #  1",
     "/media/usb/disk1.hvim", "Process name : Imaging", "Source drive : Drive #  1",
     "Destination path : /media/usb/disk1.hvim"},
    {kJobRestoreImage, "Image Restoration process completed", "Source path           :", "Destination drive  :",
     "/media/usb/disk1.hvim", "Drive #  2", "Process name : Restore Image",
     "Source path           : : /media/usb/disk1.hvim", " Destination drive : Drive #  2"},
    {kJobSurfaceScan, "Surface scan process completed", "Source drive          :", "Destination drive  :", "Drive #  1",
     "", "Process name : Surface scan", "Source drive : Drive #  1", ""},
};

TEST_F(ProgressPageTest, CleanJobOfEveryModeCompletesAndFinishes)
{
    for (const ModeCase& c : kModes) {
        SCOPED_TRACE(c.completion);
        // MakeJob uses the same drive numbers and image path in several modes, so every mode
        // starts on an empty double. The previous page was destroyed at the end of its loop pass
        // and no longer uses the old one.
        m_io = std::make_unique<FakeDeviceIo>();
        // The count of one box below is meant per mode. The shell recorder is not cleared, which
        // is why its last entry is looked at further down.
        m_boxes.Clear();
        const Job job = pagetest::MakeJob(*m_io, c.mode, kJobBytes);
        Page page(job.source, job.Destination(), m_drives, nullptr, Options());
        ASSERT_FALSE(page.IsJobRefused());

        const int result = RunPage(page, [&](Page& p) {
            EXPECT_EQ(Text(p, Page::kSourceCaptionId), c.sourceCaption);
            EXPECT_EQ(Text(p, Page::kDestinationCaptionId), c.destinationCaption);
            EXPECT_EQ(Text(p, Page::kSourceNameId), c.sourceName);
            EXPECT_EQ(Text(p, Page::kDestinationNameId), c.destinationName);
            // The fields show what fits; their tooltips the whole name or path.
            EXPECT_EQ(p.GetDlgItem(Page::kSourceNameId)->toolTip(), c.sourceName);
            EXPECT_EQ(p.GetDlgItem(Page::kDestinationNameId)->toolTip(), c.destinationName);
            // 2097152 bytes divided by 1048576.
            EXPECT_EQ(Text(p, Page::kSourceSizeId), "2.00 MB");
            // A scan writes nowhere, so its destination field is greyed out.
            EXPECT_EQ(Enabled(p, Page::kDestinationNameId), c.mode != kJobSurfaceScan);
            EXPECT_TRUE(p.SourceMap()->isVisible());
            EXPECT_FALSE(p.DestinationMap()->isVisible());
            EXPECT_EQ(p.SourceMap()->CellCount(), 450);

            ASSERT_TRUE(WaitForLog(p, "Completed"));
            EXPECT_EQ(LogColumn(p, 0), (std::vector<QString>{"Started", "Completed"}));
            EXPECT_EQ(Text(p, Page::kCompletedId), "100 %");
            EXPECT_EQ(Text(p, Page::kSectorsPerCellId), "9 ");  // 4096 sectors / 450 cells
            EXPECT_EQ(Text(p, Page::kStopFinishId), "&Finish");
            // The pause button ends with the Resume text and disabled, even in a job that was
            // never paused.
            EXPECT_EQ(Text(p, Page::kPauseResumeId), "&Resume");
            EXPECT_FALSE(Enabled(p, Page::kPauseResumeId));
            // The completion box is already recorded when the "Completed" row has been seen and
            // the loop has returned to the test.
            ASSERT_EQ(m_boxes.Count(), 1u);
            EXPECT_EQ(m_boxes.Last().caption, "Information");
            EXPECT_EQ(m_boxes.Last().text, c.completion);
            EXPECT_EQ(m_boxes.Last().icon, MsgIcon::Information);
            EXPECT_TRUE(p.isVisible()) << "without an end-of-job action the page stays open";
            Press(p, Page::kStopFinishId);
        });
        EXPECT_EQ(result, IDOK);
        ASSERT_FALSE(m_shell.Opened().empty());
        EXPECT_EQ(m_shell.Opened().back(), JobLog()) << "Finish opens the job log";
        // A scan has no disk to write, so there is nothing to compare.
        if (job.writes) {
            EXPECT_EQ(job.writes->Contents(), job.reads->Contents());
        }

        // The job log: the header of this job and its two entries.
        const std::vector<std::string> lines = pagetest::FileLines(JobLog());
        const bool scan = c.mode == kJobSurfaceScan;
        // The header takes 7 lines, or 6 for a scan because the destination line is missing;
        // "Started" and "Completed" add two.
        ASSERT_EQ(lines.size(), scan ? 8u : 9u);
        EXPECT_EQ(lines[0], std::string(86, '-'));
        EXPECT_EQ(lines[1], c.headerProcess);
        EXPECT_EQ(lines[2], c.headerSource);
        if (!scan) {
            EXPECT_EQ(lines[3], c.headerDestination);
        }
        const size_t firstEntry = scan ? 6 : 7;
        // Columns are padded to 24 characters: "Started" is 7 and 17 blanks, "0" is 1 and 23
        // blanks. What follows in the row is left out of the comparison.
        EXPECT_EQ(lines[firstEntry].substr(0, 48), "Started" + std::string(17, ' ') + "0" + std::string(23, ' '));
        EXPECT_EQ(lines[firstEntry + 1].substr(0, 24), "Completed" + std::string(15, ' '));
    }
}

TEST_F(ProgressPageTest, CountdownAcceptedRequestsExitAndClosesThePage)
{
    m_endOfJobAction = CFinishDialog::kActionShutDown;
    const Job job = pagetest::MakeJob(*m_io, kJobClone, kJobBytes);
    Page page(job.source, job.Destination(), m_drives, nullptr, Options());
    QString countdownText;
    // Set up before DoModal, because the countdown appears while that call is still running.
    mwtest::WhenModalShown<CFinishDialog>(
        [&](CFinishDialog& countdown) { countdownText = countdown.GetDlgItemText(CFinishDialog::kMessageId); }, 10000);
    // Nobody answers: the countdown runs out (2 ms per second here) and the page closes itself.
    const int result = page.DoModal();
    EXPECT_EQ(result, IDOK);
    // The text goes on with the seconds left, which depend on when it was read, so just its
    // beginning is compared.
    EXPECT_TRUE(countdownText.startsWith("Cloning process completed\nSystem will shut down in "))
        << countdownText.toStdString();
    // The page itself does not shut anything down: it hands the confirmed wish to its caller in
    // Results.
    EXPECT_EQ(page.Results().ExitRequested, 1);
    EXPECT_EQ(page.Results().EndActionConfirmed, 1);
    EXPECT_EQ(m_boxes.Count(), 0u) << "the countdown replaces the information box";
    // A page that closes by itself does not open the log, unlike one closed with Finish.
    EXPECT_TRUE(m_shell.Opened().empty());
}

TEST_F(ProgressPageTest, CountdownCancelledLeavesTheFinishedPageOpen)
{
    m_endOfJobAction = CFinishDialog::kActionRestart;
    const Job job = pagetest::MakeJob(*m_io, kJobSurfaceScan, kJobBytes);
    Page page(job.source, job.Destination(), m_drives, nullptr, Options());
    std::atomic<bool> cancelled{false};
    const int result = RunPage(page, [&](Page& p) {
        // The handler is in place before the loop runs on, so the countdown cannot appear
        // unnoticed.
        mwtest::WhenModalShown<CFinishDialog>([&](CFinishDialog& countdown) {
            mwtest::Click(countdown.GetDlgItem(IDCANCEL));
            cancelled = true;
        }, 10000);
        ASSERT_TRUE(mwtest::WaitUntil([&] { return cancelled.load(); }, 10000));
        // Gives the page time to react to the cancelled countdown; a page that closed late would
        // be caught by the next check.
        mwtest::Pump(20);
        EXPECT_TRUE(p.isVisible());
        EXPECT_EQ(Text(p, Page::kStopFinishId), "&Finish");
        EXPECT_EQ(p.Results().ExitRequested, 0);
        EXPECT_EQ(p.Results().EndActionConfirmed, 0);
        Press(p, Page::kStopFinishId);
    });
    EXPECT_EQ(result, IDOK);
}

// --- pause, resume, stop ------------------------------------------------------------------

TEST_F(ProgressPageTest, PauseResumeThenStopWhilePaused)
{
    const Job job = pagetest::MakeJob(*m_io, kJobClone, kJobBytes);
    // Sector 1000 lies in the block of sectors 945 to 1007, about a quarter into the job. While
    // that read is held the worker cannot answer, which makes the state between request and answer
    // visible.
    pagetest::ReadGate gate(*job.reads, 1000);
    Page page(job.source, job.Destination(), m_drives, nullptr, Options());
    const int result = RunPage(page, [&](Page& p) {
        ASSERT_TRUE(gate.WaitUntilHeld());
        Press(p, Page::kPauseResumeId);
        // Both buttons wait for the engine's answer.
        EXPECT_FALSE(Enabled(p, Page::kPauseResumeId));
        EXPECT_FALSE(Enabled(p, Page::kStopFinishId));
        // The flag is set by the press itself, before the engine has confirmed the pause.
        EXPECT_EQ(p.JobPaused, 1);
        gate.Release();
        ASSERT_TRUE(WaitForLog(p, "Paused"));
        EXPECT_EQ(Text(p, Page::kPauseResumeId), "&Resume");
        EXPECT_TRUE(Enabled(p, Page::kPauseResumeId));
        EXPECT_TRUE(Enabled(p, Page::kStopFinishId));
        // Waited for and not checked at once, because the row in the log does not promise that the
        // flag has already changed.
        EXPECT_TRUE(mwtest::WaitUntil([&] { return p.Engine()->ThreadRunning == 0; }));

        Press(p, Page::kPauseResumeId);
        ASSERT_TRUE(WaitForLog(p, "Resumed"));
        EXPECT_EQ(Text(p, Page::kPauseResumeId), "&Pause");
        EXPECT_EQ(p.JobPaused, 0);

        // Pause again and stop while paused: one question, then the worker reports the
        // resume and the stop.
        Press(p, Page::kPauseResumeId);
        // The first "Paused" row is still in the list, so WaitForLog would return at once here.
        // The last row has to be looked at instead.
        ASSERT_TRUE(mwtest::WaitUntil([&] { return pagetest::LastLogIs(p, "Paused"); }));
        // Drops earlier boxes so the count below covers the stop question alone.
        m_boxes.Clear();
        m_boxes.QueueAnswer(MsgResult::Yes);
        Press(p, Page::kStopFinishId);
        ASSERT_TRUE(WaitForLog(p, "Aborted"));
        ASSERT_EQ(m_boxes.Count(), 1u) << "asked once";
        EXPECT_EQ(m_boxes.Last().text, "Do you want to stop the current process?");
        EXPECT_EQ(m_boxes.Last().caption, "Confirmation");
        EXPECT_EQ(m_boxes.Last().icon, MsgIcon::Warning);
        // Stopping a paused job wakes the worker first, so a "Resumed" row that nobody asked for
        // comes before "Aborted".
        EXPECT_EQ(LogColumn(p, 0), (std::vector<QString>{"Started", "Paused", "Resumed", "Paused", "Resumed", "Aborted"}));
        EXPECT_EQ(Page::ConfirmStop, 1);
        EXPECT_EQ(Text(p, Page::kStopFinishId), "&Finish");
        EXPECT_FALSE(Enabled(p, Page::kPauseResumeId));
        EXPECT_TRUE(Enabled(p, Page::kStopFinishId));
        // The log is opened by Finish, not by the end of the job.
        EXPECT_TRUE(m_shell.Opened().empty());
        Press(p, Page::kStopFinishId);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(m_shell.Opened(), std::vector<std::string>{JobLog()});
}

TEST_F(ProgressPageTest, StopAnsweredNoKeepsTheJobRunningYesStopsIt)
{
    const Job job = pagetest::MakeJob(*m_io, kJobCreateImage, kJobBytes);
    pagetest::ReadGate gate(*job.reads, 1000);
    Page page(job.source, job.Destination(), m_drives, nullptr, Options());
    const int result = RunPage(page, [&](Page& p) {
        ASSERT_TRUE(gate.WaitUntilHeld());
        // Queued ahead of the press, as the question is asked and answered within it.
        m_boxes.QueueAnswer(MsgResult::No);
        Press(p, Page::kStopFinishId);
        EXPECT_EQ(m_boxes.Count(), 1u);
        // The worker is still held at this point, so the unchanged flags are the effect of No and
        // not of a job that has moved on.
        EXPECT_EQ(p.Engine()->StopRequested.load(), 0);
        EXPECT_EQ(p.JobIdle, 0);
        EXPECT_TRUE(Enabled(p, Page::kPauseResumeId));
        EXPECT_TRUE(Enabled(p, Page::kStopFinishId));

        m_boxes.QueueAnswer(MsgResult::Yes);
        Press(p, Page::kStopFinishId);
        // After Yes both buttons are locked until the worker has reported the stop; the held read
        // keeps that state in place for the checks.
        EXPECT_FALSE(Enabled(p, Page::kPauseResumeId));
        EXPECT_FALSE(Enabled(p, Page::kStopFinishId));
        gate.Release();
        ASSERT_TRUE(WaitForLog(p, "Aborted"));
        EXPECT_EQ(LogColumn(p, 0), (std::vector<QString>{"Started", "Aborted"}));
        EXPECT_TRUE(Enabled(p, Page::kStopFinishId));
        Press(p, Page::kStopFinishId);
    });
    EXPECT_EQ(result, IDOK);
    // The image grows as it is written, so a stop near sector 1000 leaves it shorter than the
    // 2097152 bytes of the source.
    EXPECT_LT(job.writes->SizeBytes(), kJobBytes) << "the image stopped short";
}

TEST_F(ProgressPageTest, JobCompletingWhileTheStopQuestionIsOpenStaysFinishable)
{
    const Job job = pagetest::MakeJob(*m_io, kJobSurfaceScan, kJobBytes);
    pagetest::ReadGate gate(*job.reads, 1000);
    Page page(job.source, job.Destination(), m_drives, nullptr, Options());
    const int result = RunPage(page, [&](Page& p) {
        ASSERT_TRUE(gate.WaitUntilHeld());
        // While the question is open the job runs on to its end; then the user says Yes.
        m_boxes.OnShow([&](const platform::MessageBoxRequest& box) {
            // The callback also sees the completion box, which has no Yes and No. Without this
            // test it would enter itself again for that box.
            if (box.buttons != platform::MsgButtons::YesNo)
                return;
            gate.Release();
            EXPECT_TRUE(WaitForLog(p, "Completed"));
            // Queued after the job has ended, so the Yes meets a finished job.
            m_boxes.QueueAnswer(MsgResult::Yes);
        });
        Press(p, Page::kStopFinishId);
        // The callback refers to the gate and the page, so it is taken out before they go.
        m_boxes.OnShow(nullptr);
        EXPECT_EQ(LogColumn(p, 0), (std::vector<QString>{"Started", "Completed"}));
        // The late Yes is dropped: no stop is requested of an engine that has already finished.
        EXPECT_EQ(p.Engine()->StopRequested.load(), 0);
        EXPECT_TRUE(Enabled(p, Page::kStopFinishId));
        EXPECT_EQ(Text(p, Page::kStopFinishId), "&Finish");
        Press(p, Page::kStopFinishId);
    });
    EXPECT_EQ(result, IDOK);
}

TEST_F(ProgressPageTest, PauseAskedForInTheTailStillLetsTheJobFinish)
{
    // 4096 sectors are 65 blocks of 63 and a tail of one sector, read without any check for
    // requests: a pause asked for there is never taken.
    const Job job = pagetest::MakeJob(*m_io, kJobClone, kJobBytes);
    // The 65th block ends at byte 4095 * 512 = 2096640, exactly the stop, and passes. The single
    // sector after it is the first read to reach beyond and is held.
    pagetest::ReadGate gate(*job.reads, 4095);
    Page page(job.source, job.Destination(), m_drives, nullptr, Options());
    const int result = RunPage(page, [&](Page& p) {
        ASSERT_TRUE(gate.WaitUntilHeld());
        Press(p, Page::kPauseResumeId);
        EXPECT_FALSE(Enabled(p, Page::kStopFinishId));
        gate.Release();
        ASSERT_TRUE(WaitForLog(p, "Completed"));
        EXPECT_EQ(LogColumn(p, 0), (std::vector<QString>{"Started", "Completed"}));
        // The press had set the flag to 1. Completion has to take it back, or the finished page
        // would still count as paused.
        EXPECT_EQ(p.JobPaused, 0);
        EXPECT_TRUE(Enabled(p, Page::kStopFinishId));
        Press(p, Page::kStopFinishId);
    });
    EXPECT_EQ(result, IDOK);
}

TEST_F(ProgressPageTest, ClosingWhileRunningOrPausedOnlyWarnsAfterTheEndItFinishes)
{
    const Job job = pagetest::MakeJob(*m_io, kJobSurfaceScan, kJobBytes);
    pagetest::ReadGate gate(*job.reads, 1000);
    Page page(job.source, job.Destination(), m_drives, nullptr, Options());
    const int result = RunPage(page, [&](Page& p) {
        ASSERT_TRUE(gate.WaitUntilHeld());
        // The close request is turned into a warning and the page stays; the pump gives a wrongly
        // accepted close time to show.
        p.close();
        mwtest::Pump(10);
        EXPECT_TRUE(p.isVisible());
        ASSERT_EQ(m_boxes.Count(), 1u);
        EXPECT_EQ(m_boxes.Last().text, "Please, stop the current process to exit the application.");
        EXPECT_EQ(m_boxes.Last().caption, "Information");
        EXPECT_EQ(m_boxes.Last().icon, MsgIcon::Warning);

        // Enter and Esc do nothing either (Enter on the focused Pause button is a press of it).
        p.GetDlgItem(Page::kStopFinishId)->setFocus();
        // Escape would normally reject a dialog, which here would abandon a running job.
        mwtest::PressKey(&p, Qt::Key_Escape);
        EXPECT_TRUE(p.isVisible());

        // Pressed while the read is still held, so the request is waiting when the worker comes to
        // its next check.
        Press(p, Page::kPauseResumeId);
        gate.Release();
        ASSERT_TRUE(WaitForLog(p, "Paused"));
        p.close();
        mwtest::Pump(10);
        EXPECT_TRUE(p.isVisible());
        // A paused job counts as unfinished: closing gives a second warning, not a stop question.
        EXPECT_EQ(m_boxes.Count(), 2u);

        Press(p, Page::kPauseResumeId);
        ASSERT_TRUE(WaitForLog(p, "Completed"));
        EXPECT_TRUE(m_shell.Opened().empty());
        p.close();  // after the end: as the Finish button
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(m_shell.Opened(), std::vector<std::string>{JobLog()});
}

// --- bad sectors, write errors, log files -------------------------------------------------

TEST_F(ProgressPageTest, BadSectorsAndWriteErrorsAreLoggedAndMarkTheirCells)
{
    const Job job = pagetest::MakeJob(*m_io, kJobClone, kJobBytes);
    // Sector 100 lies in the block from 63 to 125 and sector 2000 in the one from 1953 to 2015.
    job.reads->SetBadSector(100);
    job.reads->SetBadSector(2000);
    // Sector 3000 belongs to the block written from 2961 to 3023, which is where the row in the
    // log gets its 2961.
    job.writes->SetFailingWriteSector(3000);
    Page page(job.source, job.Destination(), m_drives, nullptr, Options());
    const int result = RunPage(page, [&](Page& p) {
        ASSERT_TRUE(WaitForLog(p, "Completed"));
        EXPECT_EQ(LogColumn(p, 0), (std::vector<QString>{"Started", "Read error @", "Read error @", "Write error @",
                                                         "Completed"}));
        // A write error reports the first sector of the block whose write failed.
        EXPECT_EQ(LogColumn(p, 1), (std::vector<QString>{"0", "100", "2000", "2961", "4095"}));
        EXPECT_EQ(p.LogList()->GetImageList().Count(), 3) << "one icon per log kind";

        // The current cell when the error came is marked: the cell of the failing block's
        // first sector (63, 1953 and 2961 with 9 sectors per cell).
        CScanControl* map = p.SourceMap();
        // Cells come from the block's first sector: 63 / 9 = 7, 1953 / 9 = 217 and 2961 / 9 = 329.
        // Sector 100 by itself would lie in cell 11, so the map is coarser than the log here.
        EXPECT_EQ(map->BadCells(), (std::vector<int>{7, 217, 329}));
        // A blinking cell changes its colour, so the picture is taken after the blinking has
        // stopped.
        ASSERT_TRUE(mwtest::WaitUntil([&] { return map->IsBlinkingStopped() == 1; }));
        mwtest::Pump(20);
        const QImage grab = mwtest::Grab(map);
        for (int cell : {7, 217, 329}) {
            const QPoint at = map->CellRect(cell).center() + CScanControl::ClientOrigin();
            EXPECT_EQ(controls::ColorrefFromColor(grab.pixelColor(at)), map->BadColor()) << cell;
        }
        // Cell 12 covers sectors 108 to 116, in the same block as bad sector 100. Its read colour
        // shows that one bad sector does not mark the whole block.
        const QPoint read = map->CellRect(12).center() + CScanControl::ClientOrigin();
        EXPECT_EQ(controls::ColorrefFromColor(grab.pixelColor(read)), map->ReadColor());
        Press(p, Page::kStopFinishId);
    });
    EXPECT_EQ(result, IDOK);

    // Both files hold the entries, each cell padded to 24 characters.
    for (const std::string& file : {JobLog(), MainLog()}) {
        const std::vector<std::string> lines = pagetest::FileLines(file);
        // Seven header lines and five entries. Entries start at index 7, so 8 is the first read
        // error and 10 the write error. The main log has the same length because its folder is new
        // for this test.
        ASSERT_EQ(lines.size(), 12u) << file;
        EXPECT_EQ(lines[8].substr(0, 48), "Read error @" + std::string(12, ' ') + "100" + std::string(21, ' '));
        EXPECT_EQ(lines[10].substr(0, 48), "Write error @" + std::string(11, ' ') + "2961" + std::string(20, ' '));
    }
}

TEST_F(ProgressPageTest, NotificationsAsTheEngineSendsThemAreLoggedInFull)
{
    const Job job = pagetest::MakeJob(*m_io, kJobClone, kJobBytes);
    pagetest::ReadGate gate(*job.reads, 1000);
    Page page(job.source, job.Destination(), m_drives, nullptr, Options());
    const int result = RunPage(page, [&](Page& p) {
        ASSERT_TRUE(gate.WaitUntilHeld());
        // As the engine sends them while the worker waits: sectors of 2^32 and above, and
        // the unplug notices (logged; the unplug handling itself is not part of the page yet).
        p.Receiver().Send(WM_BAD_SECTOR, 1, 5);
        p.Receiver().Send(WM_WRITE_ERROR, 0xFFFFFFFFu, 0xFFFFFFFFu);
        p.Receiver().Send(WM_SOURCE_LOST, 0, 1000);
        p.Receiver().Send(WM_DESTINATION_LOST, 0, 1008);
        // Read without waiting: Send has put the rows in the list by the time it returns.
        EXPECT_EQ(LogColumn(p, 0), (std::vector<QString>{"Started", "Read error @", "Write error @",
                                                         "Source drive unplugged", "Destination drive unplugged"}));
        EXPECT_EQ(LogColumn(p, 1), (std::vector<QString>{"0", "4294967301", "18446744073709551615", "1000", "1008"}));
        gate.Release();
        ASSERT_TRUE(WaitForLog(p, "Completed"));
        Press(p, Page::kStopFinishId);
    });
    EXPECT_EQ(result, IDOK);
    const std::string text = pagetest::ReadTextFile(JobLog());
    // Ten digits and 14 blanks fill the 24 characters of the column, so a number above 32 bits
    // keeps the file aligned.
    EXPECT_NE(text.find("Read error @            4294967301              "), std::string::npos);
    EXPECT_NE(text.find("18446744073709551615"), std::string::npos);
    EXPECT_NE(text.find("Source drive unplugged  1000                    "), std::string::npos);
}

TEST_F(ProgressPageTest, PageEndedInTheMiddleOfAJobEndsItsWorker)
{
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "running");
        m_io = std::make_unique<FakeDeviceIo>();
        const Job job = pagetest::MakeJob(*m_io, kJobClone, kJobBytes);
        // Declared outside the page's block so that the gate outlives the page and the worker that
        // may be waiting in its hook.
        pagetest::ReadGate gate(*job.reads, 1000);
        {
            Page page(job.source, job.Destination(), m_drives, nullptr, Options());
            RunPage(page, [&](Page& p) {
                ASSERT_TRUE(gate.WaitUntilHeld());
                if (paused) {
                    Press(p, Page::kPauseResumeId);
                    gate.Release();
                    ASSERT_TRUE(WaitForLog(p, "Paused"));
                }
                // Ends the dialog without a stop request or a question, leaving the worker to the
                // page's destructor.
                p.EndDialog(IDCANCEL);
            });
            // Lets the held read return; otherwise the page would be destroyed while its worker
            // still waits in the gate. In the paused pass the gate has been released before and
            // this call changes nothing.
            gate.Release();
        }  // the page goes: its worker must end, wherever it stood
        const uint64_t blockBytes = 63 * 512;
        // Half the job is 1048576 bytes, or at most 32 writes of 32256 bytes. The gate holds the
        // 16th block, so a worker that stops soon stays well below, while one that ran to the end
        // would not.
        EXPECT_LT(job.writes->CountCalls(devicedouble::IoKind::Write) * blockBytes, kJobBytes / 2);
        // Checked straight after the block, so the page must have waited for its worker and not
        // just told it to end.
        EXPECT_EQ(job.reads->OpenHandles(), 0) << "the engine closed its devices";
        EXPECT_EQ(job.writes->OpenHandles(), 0);
    }
}

TEST_F(ProgressPageTest, TwoJobsLeaveTwoHeadersInTheMainLogAndOneInTheJobLog)
{
    const Job job = pagetest::MakeJob(*m_io, kJobSurfaceScan, kJobBytes);
    // Both runs use the same folder: the main log is added to, the job log starts afresh with each
    // job.
    for (int run = 0; run < 2; ++run) {
        Page page(job.source, job.Destination(), m_drives, nullptr, Options());
        RunPage(page, [&](Page& p) {
            ASSERT_TRUE(WaitForLog(p, "Completed"));
            Press(p, Page::kStopFinishId);
        });
    }
    const auto count = [](const std::vector<std::string>& lines, const std::string& line) {
        return std::count(lines.begin(), lines.end(), line);
    };
    const std::vector<std::string> main = pagetest::FileLines(MainLog());
    const std::vector<std::string> current = pagetest::FileLines(JobLog());
    EXPECT_EQ(count(main, "Process name : Surface scan"), 2);
    EXPECT_EQ(count(current, "Process name : Surface scan"), 1);
    // Equal jobs write equally many lines, so two runs make exactly twice the length of the last
    // one.
    EXPECT_EQ(main.size(), 2 * current.size());
}

TEST_F(ProgressPageTest, UnwritableLogFolderIsReportedAndTheJobGoesOn)
{
    const Job job = pagetest::MakeJob(*m_io, kJobSurfaceScan, kJobBytes);
    ProgressPageOptions options = Options();
    // The missing folders are not created, so neither log file can be opened.
    options.logFolder = m_logDir.filePath("no/such/folder").toStdString();
    Page page(job.source, job.Destination(), m_drives, nullptr, options);
    const int result = RunPage(page, [&](Page& p) {
        ASSERT_TRUE(WaitForLog(p, "Completed"));
        EXPECT_EQ(LogColumn(p, 0), (std::vector<QString>{"Started", "Completed"})) << "the rows stay";
        Press(p, Page::kStopFinishId);
    });
    EXPECT_EQ(result, IDOK);
    // Header, "Started" and "Completed" each report the files; then the completion box.
    const auto shown = m_boxes.Shown();
    // The boxes come in the order of the events, three failed writes and then the normal
    // completion, so a log failure does not count as a failed job.
    ASSERT_EQ(shown.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(shown[i].text, "Unable to create Log file");
        EXPECT_EQ(shown[i].caption, "Error");
    }
    EXPECT_EQ(shown[3].text, "Surface scan process completed");
}

// --- refused jobs and the speed line -------------------------------------------------------

TEST_F(ProgressPageTest, RefusedJobShowsOnlyFinish)
{
    struct Case {
        const char* why;
        std::function<void(Job&)> spoil;
        const char* box;  // the first box shown, "" when the engine's own
    };
    const Case cases[] = {
        {"modes differ", [](Job& j) { j.destination.JobMode = kJobCreateImage; }, "FAILED IN CrossCheckData"},
        {"image path on a clone", [](Job& j) { j.destination.ImagePath = "/x.hvim"; }, nullptr},
        {"source drive missing", [](Job& j) { j.source.DriveNumber = 77; }, "Failed to create Source handle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        m_io = std::make_unique<FakeDeviceIo>();
        m_boxes.Clear();
        Job job = pagetest::MakeJob(*m_io, kJobClone, kJobBytes);
        // Changes one field of a job that is otherwise valid, so the refusal can be put down to
        // that field. It has to happen before the page is built, since the constructor decides.
        c.spoil(job);
        Page page(job.source, job.Destination(), m_drives, nullptr, Options());
        EXPECT_TRUE(page.IsJobRefused());
        // A null text stands for a refusal without any message box, as with the image path on a
        // clone.
        if (c.box) {
            ASSERT_FALSE(m_boxes.Shown().empty());
            EXPECT_EQ(m_boxes.Shown().front().text, c.box);
        } else {
            EXPECT_EQ(m_boxes.Count(), 0u);
        }
        const int result = RunPage(page, [&](Page& p) {
            EXPECT_FALSE(Enabled(p, Page::kPauseResumeId));
            EXPECT_TRUE(Enabled(p, Page::kStopFinishId));
            EXPECT_EQ(Text(p, Page::kStopFinishId), "&Finish");
            // Gives a worker that was started after all the time to add a row.
            mwtest::Pump(20);
            EXPECT_TRUE(LogColumn(p, 0).empty());
            Press(p, Page::kStopFinishId);
        });
        // The button reads Finish, but for a job that did not run the page returns IDCANCEL, so
        // the caller can tell the two apart.
        EXPECT_EQ(result, IDCANCEL);
        // A refusal must come before the destination is touched.
        EXPECT_EQ(job.writes->CountCalls(devicedouble::IoKind::Write), 0u);
    }
    EXPECT_TRUE(m_shell.Opened().empty()) << "a refused job has no log of its own to open";
}

// The speed row is never blank once the job has started: a dash until the first estimate,
// the estimate while the job runs, the rate last measured while it is paused, and the
// average with the time it ran (its pauses left out) after it.
// Without a desktop viewer (or in root's own run) Finish shows the job log in the program's
// own window, and the page's run returns once that window is closed.
TEST_F(ProgressPageTest, FinishWithoutADesktopViewerShowsTheJobLogInTheProgramsOwnWindow)
{
    // Installs itself over the fixture's recorder and puts it back at the end of the test, before
    // the recorder itself goes. Returning false is how a shell service says that nothing could
    // open the document.
    class NoOpener final : public platform::IShell {
    public:
        NoOpener() : m_previous(platform::InstallShellService(this)) {}
        ~NoOpener() override { platform::InstallShellService(m_previous); }
        bool OpenDocument(const std::string&) override { return false; }

    private:
        platform::IShell* m_previous;
    } noOpener;
    const Job job = pagetest::MakeJob(*m_io, kJobSurfaceScan, kJobBytes);
    Page page(job.source, job.Destination(), m_drives, nullptr, Options());
    QString shownLog;
    const int result = RunPage(page, [&](Page& p) {
        ASSERT_TRUE(WaitForLog(p, "Completed"));
        // Prepared before the press, because the viewer runs modally inside it and the press does
        // not return until the viewer is closed.
        mwtest::WhenModalShown<controls::CDocumentViewer>([&](controls::CDocumentViewer& viewer) {
            shownLog = viewer.ShownText();
            viewer.reject();
        });
        Press(p, Page::kStopFinishId);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(shownLog.contains(QStringLiteral("Process name : Surface scan"))) << shownLog.toStdString();
    EXPECT_TRUE(shownLog.contains(QStringLiteral("Completed")));
}

TEST_F(ProgressPageTest, SpeedRowFromTheStartThroughAPauseToTheEnd)
{
    const Job job = pagetest::MakeJob(*m_io, kJobClone, kJobBytes);
    // 32 blocks cover sectors 0 to 2015. Sector 2048 lies in the next one, so 32 reports have come
    // when the read is held.
    pagetest::ReadGate gate(*job.reads, 2048);  // half way
    // Each progress report comes 100 ms after the previous one.
    auto ticks = std::make_shared<int>(0);
    ProgressPageOptions options = Options();
    // Every reading of this clock is 100 ms after the one before, whatever the real time, so the
    // speed depends on the number of readings and not on the machine. The counter is shared, which
    // lets the test move it as well.
    options.clock = [ticks] { return CJobSpeedMeter::Clock::time_point{} + std::chrono::milliseconds(100 * (*ticks)++); };
    Page page(job.source, job.Destination(), m_drives, nullptr, options);
    const int result = RunPage(page, [&](Page& p) {
        ASSERT_TRUE(gate.WaitUntilHeld());
        mwtest::Pump(10);
        // One progress report per block of 63 sectors, 100 ms apart: 32256 bytes in 0.1 s is
        // 0.3 MB/s; held in the block after sector 2016, 2080 sectors are left: 3.3 s.
        EXPECT_EQ(Text(p, Page::kSpeedId), "0.3 MB/s, 0:00:04 left");
        EXPECT_EQ(Text(p, Page::kSpeedCaptionId), "Speed / time left         :");

        Press(p, Page::kPauseResumeId);
        gate.Release();
        ASSERT_TRUE(WaitForLog(p, "Paused"));
        // In a pause the time left has no meaning, so the row keeps the rate alone.
        EXPECT_EQ(Text(p, Page::kSpeedId), "0.3 MB/s");
        // However long it stands still, the time it ran does not grow.
        *ticks += 600;
        Press(p, Page::kPauseResumeId);
        ASSERT_TRUE(WaitForLog(p, "Completed"));
        const QString after = Text(p, Page::kSpeedId);
        // 65 blocks at 0.1 s make about 6.5 s. The range leaves room for the extra clock readings
        // around the pause.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^0\\.[0-9] MB/s average, 0:00:0[5-9]$")).match(after).hasMatch())
            << after.toStdString();
        Press(p, Page::kStopFinishId);
    });
    EXPECT_EQ(result, IDOK);
}

TEST_F(ProgressPageTest, SpeedRowShowsADashBeforeTheFirstEstimateAndTheAverageOfAStoppedJob)
{
    const Job job = pagetest::MakeJob(*m_io, kJobClone, kJobBytes);
    // The first block ends at byte 32256, exactly the stop, and passes; the second is held. One
    // report has come by then, too little for an estimate.
    pagetest::ReadGate gate(*job.reads, 63);  // after the first block's report
    ProgressPageOptions options = Options();
    auto ticks = std::make_shared<int>(0);
    options.clock = [ticks] { return CJobSpeedMeter::Clock::time_point{} + std::chrono::milliseconds(250 * (*ticks)++); };
    Page page(job.source, job.Destination(), m_drives, nullptr, options);
    const int result = RunPage(page, [&](Page& p) {
        ASSERT_TRUE(gate.WaitUntilHeld());
        mwtest::Pump(10);
        EXPECT_EQ(Text(p, Page::kSpeedId), "-");
        m_boxes.QueueAnswer(platform::MsgResult::Yes);
        Press(p, Page::kStopFinishId);
        gate.Release();
        ASSERT_TRUE(WaitForLog(p, "Aborted"));
        const QString after = Text(p, Page::kSpeedId);
        // A stopped job also ends with an average over what it did. The pattern is loose because
        // the number of clock readings before the stop may vary.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]+\\.[0-9] MB/s average, 0:00:0[0-9]$")).match(after).hasMatch())
            << after.toStdString();
        Press(p, Page::kStopFinishId);
    });
    EXPECT_EQ(result, IDOK);
}

}  // namespace

namespace {

// An image that ends in part of a sector: the sectors are restored, the part is not, and the
// page's log says so (the job's only other entries are its start and end).
TEST_F(ProgressPageTest, ARestoreLogsThePartialSectorItLeavesOut)
{
    constexpr uint64_t kPart = 100;
    // 2097252 bytes are 4096 whole sectors and 100 bytes over.
    const Job job = pagetest::MakeJob(*m_io, kJobRestoreImage, kJobBytes + kPart);
    const uint32_t sectors = static_cast<uint32_t>(kJobBytes / 512);
    Page page(job.source, job.Destination(), m_drives, nullptr, Options());
    ASSERT_FALSE(page.IsJobRefused());
    RunPage(page, [&](Page& p) {
        ASSERT_TRUE(WaitForLog(p, "Completed"));
        EXPECT_EQ(LogColumn(p, 0), (std::vector<QString>{"Started", "Partial sector left out @", "Completed"}));
        // The row names the sector that was left out. Whole sectors are numbered 0 to 4095, so the
        // partial one is 4096, the same as their count.
        EXPECT_EQ(LogColumn(p, 1)[1], QString::number(sectors));
        EXPECT_FALSE(mwtest::SaveForReview(&p, "progress-page-partial-sector").isEmpty());
        Press(p, Page::kStopFinishId);
    });
    const std::vector<uint8_t> image = job.reads->Contents();
    const std::vector<uint8_t> drive = job.writes->Contents();
    // Just the whole sectors are compared, since the image's last 100 bytes have no counterpart on
    // the drive.
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + kJobBytes, drive.begin()));
    // Whatever the drive has beyond the restored sectors must still be zero, so the partial sector
    // was not written padded or in part.
    EXPECT_TRUE(std::all_of(drive.begin() + kJobBytes, drive.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(ProgressPageTest, PageShowsTheMapAtItsPlaceDuringAJobWithBadSectors)
{
    const Job job = pagetest::MakeJob(*m_io, kJobClone, kJobBytes);
    for (uint64_t sector : {40, 700, 705, 1500})
        job.reads->SetBadSector(sector);
    // Holds the block of sectors 2457 to 2519. All four bad sectors are behind it and the end of
    // the disk is still unread, so the three cell colours are on the map together.
    pagetest::ReadGate gate(*job.reads, 2500);
    Page page(job.source, job.Destination(), m_drives, nullptr, Options());
    const int result = RunPage(page, [&](Page& p) {
        ASSERT_TRUE(gate.WaitUntilHeld());
        // Lets the waiting notifications and repaints through before the picture is taken; the
        // gate keeps the job from moving on meanwhile.
        mwtest::Pump(50);
        const QImage grab = mwtest::Grab(&p);
        EXPECT_FALSE(mwtest::SaveForReview(&p, "progress-page-bad-sectors").isEmpty());

        // The source map's window lies at (225,150)-(730,245) of the page; its cells are at
        // 2 + 10 * column inside the border. Bad: cells 0 (sector 40) and 77 (the block of
        // sectors 700 and 705); read: cell 1; unread: the last cell.
        const CScanControl* map = p.SourceMap();
        // The picture is of the whole page, so a cell's centre is moved by the map's place on the
        // page and by its border. A map drawn elsewhere would give wrong colours here.
        const auto shown = [&](int cell) {
            const QPoint at = QPoint(225, 150) + CScanControl::ClientOrigin() + map->CellRect(cell).center();
            return controls::ColorrefFromColor(grab.pixelColor(at));
        };
        EXPECT_EQ(shown(0), map->BadColor());
        // Sectors 700 and 705 are in the block that starts at 11 * 63 = 693, and 693 / 9 = 77.
        // Both mark that one cell.
        EXPECT_EQ(shown(77), map->BadColor());
        EXPECT_EQ(shown(1), map->ReadColor());
        EXPECT_EQ(shown(449), map->UnreadColor());
        // The legend swatches: red, green and light blue inside their black frames.
        for (const auto& [id, color] : {std::pair{Page::kLegendBadColorId, 255u}, std::pair{Page::kLegendReadColorId, 65280u},
                                        std::pair{Page::kLegendUnreadColorId, 15769675u}}) {
            const QWidget* swatch = p.GetDlgItem(id);
            EXPECT_EQ(controls::ColorrefFromColor(grab.pixelColor(swatch->geometry().center())), color) << id;
        }
        gate.Release();
        ASSERT_TRUE(WaitForLog(p, "Completed"));
        Press(p, Page::kStopFinishId);
    });
    EXPECT_EQ(result, IDOK);
}

}  // namespace
