// SPDX-License-Identifier: GPL-3.0-or-later
// The surface scan page: one drive at a time, ticks and double clicks, the drive number taken
// from the end of the Drive text, the hand-over of a scan record without destination, and the
// keys and the close box.
#include "pages/SelectSurfaceScanDlg.h"

#include "tests/pages/PageTestSupport.h"
#include "tests/support/gui/GuiTest.h"

#include <gtest/gtest.h>

namespace {

using Page = CSelectSurfaceScanDlg;
using pagestest::ClickTick;
using pagestest::DoubleClickRow;
using pagestest::RowOf;
using pagestest::TickedRows;

// Runs the surface scan page with a script that acts on it while it is open, then checks what the
// page leaves behind once it has closed. Each test fills the drive list before it builds the page
// and passes the script to RunPage, which returns the page's result code. Inside the script,
// clicks and keys change the selection, and the page's fields and buttons are compared after each
// step. A script has to end by leaving the page, through Back, Next or the close box. After that,
// the result code, the page's fields and the recorded message boxes tell the ways of leaving
// apart.
class ScanPageTest : public pagestest::PageTest {};

TEST_F(ScanPageTest, OneDriveAtATimeByTickOrDoubleClick)
{
    for (int n = 1; n <= 3; ++n)
        m_drives.Add(n, static_cast<uint64_t>(n) << 20);
    Page page(nullptr, Options());
    const int result = pagestest::RunPage<Page>(page, [&](Page& p) {
        CXTMyListCtrl& list = *p.DriveListCtrl();
        // Every row goes in at the top: the list shows the drives in reverse.
        EXPECT_EQ(pagestest::NumbersIn(list), (std::vector<int>{3, 2, 1}));
        EXPECT_EQ(p.CurrentStep(), 1);
        EXPECT_FALSE(p.GetDlgItem(Page::kNextId)->isEnabled());

        // A tick sets the drive number and a zero-based index together, here 2 and 1, and that is
        // what enables Next and moves the page to step 2.
        ClickTick(list, RowOf(list, 2));
        EXPECT_EQ(p.SourceDriveNumber, 2);
        EXPECT_EQ(p.SourceIndex, 1);
        EXPECT_TRUE(p.GetDlgItem(Page::kNextId)->isEnabled());
        EXPECT_EQ(p.CurrentStep(), 2);

        // A tick on another row takes the first tick away. Drive 3 stands in the top row 0 but has
        // index 2, so the index follows the order in which the drives were added, not the row.
        ClickTick(list, RowOf(list, 3));
        EXPECT_EQ(TickedRows(list), std::vector<int>{RowOf(list, 3)});
        EXPECT_EQ(p.SourceIndex, 2);

        // Clicking the ticked row again clears the choice: the index goes back to -1, Next is
        // disabled and the page returns to step 1.
        ClickTick(list, RowOf(list, 3));
        EXPECT_TRUE(TickedRows(list).empty());
        EXPECT_EQ(p.SourceIndex, -1);
        EXPECT_FALSE(p.GetDlgItem(Page::kNextId)->isEnabled());
        EXPECT_EQ(p.CurrentStep(), 1);

        // A double click toggles just as a tick does: the first selects drive 1 as index 0, the
        // second clears both index and number to -1.
        DoubleClickRow(list, RowOf(list, 1));
        EXPECT_EQ(TickedRows(list), std::vector<int>{RowOf(list, 1)});
        EXPECT_EQ(p.SourceIndex, 0);
        EXPECT_EQ(p.CurrentStep(), 2);
        DoubleClickRow(list, RowOf(list, 1));
        EXPECT_TRUE(TickedRows(list).empty());
        EXPECT_EQ(p.SourceIndex, -1);
        EXPECT_EQ(p.SourceDriveNumber, -1);
        EXPECT_EQ(p.CurrentStep(), 1);

        // Back leaves with IDCANCEL and without a question, so the box count stays at 0 and no
        // exit is requested.
        mwtest::Click(p.GetDlgItem(Page::kBackId));
    });
    EXPECT_EQ(result, controls::IDCANCEL);
    EXPECT_EQ(page.Results().ExitRequested, 0);
    EXPECT_EQ(m_boxes.Count(), 0u);
}

TEST_F(ScanPageTest, DriveTwelveAmongThirteenIsScannedAsAJobWithoutDestination)
{
    // Thirteen drives give numbers of two digits, and only drive 12 has 3 MiB. If just the last
    // digit were read, the page would pick drive 2 with 1 MiB, and the number and size checks
    // below would fail.
    for (int n = 1; n <= 13; ++n)
        m_drives.Add(n, (n == 12 ? 3u : 1u) << 20);
    SetupPageOptions options = Options();
    std::vector<std::pair<int, bool>> asked;  // the rights: a scan only reads
    options.rights.mayOpenDrive = [&](int drive, bool forWriting) {
        asked.emplace_back(drive, forWriting);
        return true;
    };
    Page page(nullptr, options);
    PHYSIACALMEDIA handed;
    int mode = 0;
    bool completed = false;
    const int result = pagestest::RunPage<Page>(page, [&](Page& p) {
        CXTMyListCtrl& list = *p.DriveListCtrl();
        ClickTick(list, RowOf(list, 12));
        EXPECT_EQ(p.SourceIndex, 11);
        // The handler is put in place before Next is clicked, because the progress page opens in
        // answer to that click. It copies the record out while that page still exists.
        pagestest::FinishProgressPage(
            [&](CProgressControlDialog& progress) {
                handed = CopyJobFields(progress.SourceRecord(), progress.SourceRecord().JobMode);
                handed.ImagePath = progress.SourceRecord().ImagePath;
                mode = progress.JobMode();
                EXPECT_TRUE(progress.DestinationRecord().DriveName.empty());
                EXPECT_FALSE(progress.IsJobRefused());
            },
            &completed);
        mwtest::Click(p.GetDlgItem(Page::kNextId));
    });
    EXPECT_EQ(result, controls::IDOK);
    EXPECT_EQ(mode, kJobSurfaceScan);
    EXPECT_EQ(handed.JobMode, kJobSurfaceScan);
    EXPECT_EQ(handed.DriveNumber, 12);
    // The size travels as decimal text in bytes: 3 << 20 is "3145728".
    EXPECT_EQ(handed.Size, std::to_string(3 << 20));
    EXPECT_TRUE(handed.ImagePath.empty());
    EXPECT_EQ(page.SourceJobRecord.DriveName, "Drive #  12");
    EXPECT_EQ(page.Confirmed, 1);
    EXPECT_TRUE(completed);
    // Comparing the whole vector also proves that the rights were asked for once only.
    EXPECT_EQ(asked, (std::vector<std::pair<int, bool>>{{12, false}}));
}

TEST_F(ScanPageTest, EnterAndEscDoNothingAndTheCloseBoxAsksBeforeLeaving)
{
    m_drives.Add(1, 1 << 20);
    Page page(nullptr, Options());
    // The answers are used in order: No meets the first close and keeps the page open, Yes meets
    // the second and lets it go.
    m_boxes.QueueAnswer(platform::MsgResult::No);
    m_boxes.QueueAnswer(platform::MsgResult::Yes);
    const int result = pagestest::RunPage<Page>(page, [&](Page& p) {
        ClickTick(*p.DriveListCtrl(), 0);
        // A plain Qt dialog closes on Escape, and Enter presses its default button. With a drive
        // ticked, Enter could start the scan, so events are pumped before the page is checked.
        mwtest::PressKey(&p, Qt::Key_Return);
        mwtest::PressKey(&p, Qt::Key_Escape);
        mwtest::Pump(20);
        EXPECT_TRUE(p.isVisible());
        EXPECT_EQ(m_boxes.Count(), 0u);
        p.close();
        EXPECT_TRUE(p.isVisible());
        p.close();
    });
    // Leaving by the close box returns IDOK, the same code as a finished scan. ExitRequested 1
    // with Confirmed 0 is what marks it as an exit.
    EXPECT_EQ(result, controls::IDOK);
    EXPECT_EQ(page.Results().ExitRequested, 1);
    EXPECT_EQ(page.Confirmed, 0);
    // This has to stop the test on a mismatch, since Last() below needs a recorded box.
    ASSERT_EQ(m_boxes.Count(), 2u);
    EXPECT_EQ(m_boxes.Last().caption, "Confirmation");
    EXPECT_EQ(m_boxes.Last().text, "Do you want to exit Mirrorwell?");
    EXPECT_EQ(m_boxes.Last().icon, platform::MsgIcon::Question);
    EXPECT_EQ(m_boxes.Last().buttons, platform::MsgButtons::YesNo);
}

}  // namespace
