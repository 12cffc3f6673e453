// SPDX-License-Identifier: GPL-3.0-or-later
// The clone page: the size filter, one source at a time, ticks and double clicks, drive 12
// among thirteen through to the finished copy, the confirmation's No, and the reload after a
// burst of drive changes.
#include "pages/SelectDriveDlg.h"

#include "pages/CloningConfirmation.h"
#include "tests/pages/PageTestSupport.h"
#include "tests/support/gui/GuiTest.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <utility>
#include <vector>

namespace {

using Page = CSelectDriveDlg;
using pagestest::ClickTick;
using pagestest::DoubleClickRow;
using pagestest::NumbersIn;
using pagestest::RowOf;
using pagestest::TickedRows;

// Being uint64_t, it makes products such as 64 * kMiB 64-bit as well. 2 * kMiB is 2097152 bytes,
// which the confirmation shows as "2.00 MB".
constexpr uint64_t kMiB = 1 << 20;

// m_drives, m_checks, m_boxes and Options() come from pagestest::PageTest. The two helpers added
// here read the widgets' real enabled state, so the tests check what the user could click and not
// a flag of the page.
class ClonePageTest : public pagestest::PageTest {
protected:
    bool NextEnabled(const Page& p) const { return p.GetDlgItem(Page::kNextId)->isEnabled(); }
    bool DestinationsEnabled(const Page& p) const { return p.DestinationList()->isEnabled(); }
};

// Tries each of four drives as the source on one open page, so each case also checks that the
// previous filter was replaced and not narrowed further.
TEST_F(ClonePageTest, TheDestinationsAreTheOtherDrivesAtLeastAsLargeAsTheSource)
{
    m_drives.Add(1, 2 * kMiB);
    m_drives.Add(2, 2 * kMiB);      // as large: offered
    m_drives.Add(3, 2 * kMiB - 512);  // one sector less: not offered
    m_drives.Add(4, 4 * kMiB);
    Page page(nullptr, Options());
    pagestest::RunPage<Page>(page, [&](Page& p) {
        // The lists run from the highest drive number down, so a row is not the drive number; that
        // is why the tests go through RowOf. With no source ticked, the destinations are
        // unfiltered but disabled.
        EXPECT_EQ(NumbersIn(*p.DestinationList()), (std::vector<int>{4, 3, 2, 1}));
        EXPECT_FALSE(DestinationsEnabled(p));
        EXPECT_EQ(p.CurrentStep(), 1);

        // Source 3 has 2097152 - 512 = 2096640 bytes, so 4, 2 and 1 all qualify. Sources 1 and 2
        // are equally large and offer each other but not 3. No other drive reaches the 4 MiB of
        // source 4, so its list is empty.
        const struct {
            int source;
            std::vector<int> offered;
        } cases[] = {{1, {4, 2}}, {3, {4, 2, 1}}, {2, {4, 1}}, {4, {}}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.source);
            // The earlier source is not unticked first: the new tick has to take its place, which
            // the check for exactly one ticked row confirms.
            ClickTick(*p.SourceList(), RowOf(*p.SourceList(), c.source));
            EXPECT_EQ(TickedRows(*p.SourceList()), std::vector<int>{RowOf(*p.SourceList(), c.source)});
            EXPECT_EQ(NumbersIn(*p.DestinationList()), c.offered);
            EXPECT_EQ(p.SourceDriveNumber, c.source);
            // The index counts the drives upwards from 0 and is not the row: drive 4 sits in row 0
            // but has index 3.
            EXPECT_EQ(p.SourceIndex, c.source - 1);
            // This holds for source 4 too, where the enabled list has no rows.
            EXPECT_TRUE(DestinationsEnabled(p));
            EXPECT_FALSE(NextEnabled(p));
            EXPECT_EQ(p.CurrentStep(), 2);
        }
        mwtest::Click(p.GetDlgItem(Page::kBackId));
    });
}

// Walks one page forwards and backwards through its three steps. Each block starts from the state
// the one before it left, so the order of the blocks matters.
TEST_F(ClonePageTest, UntickingAndDoubleClicksMoveBetweenTheSteps)
{
    // With equal sizes the filter rejects no drive, so the only one missing from the destinations
    // is the source itself.
    for (int n = 1; n <= 3; ++n)
        m_drives.Add(n, 2 * kMiB);
    Page page(nullptr, Options());
    pagestest::RunPage<Page>(page, [&](Page& p) {
        CXTMyListCtrl& sources = *p.SourceList();
        CXTMyListCtrl& destinations = *p.DestinationList();
        ClickTick(sources, RowOf(sources, 1));
        ClickTick(destinations, RowOf(destinations, 2));
        EXPECT_TRUE(NextEnabled(p));
        EXPECT_EQ(p.DestinationIndex, 1);
        EXPECT_EQ(p.CurrentStep(), 3);

        // Another destination takes the tick; unticking it goes back to step 2.
        ClickTick(destinations, RowOf(destinations, 3));
        EXPECT_EQ(TickedRows(destinations), std::vector<int>{RowOf(destinations, 3)});
        EXPECT_EQ(p.DestinationDriveNumber, 3);
        ClickTick(destinations, RowOf(destinations, 3));
        EXPECT_FALSE(NextEnabled(p));
        // -1 stands for no selection, in DestinationIndex here and in SourceIndex further down.
        EXPECT_EQ(p.DestinationIndex, -1);
        EXPECT_EQ(p.CurrentStep(), 2);

        // A double click toggles a destination wherever it hits the row.
        DoubleClickRow(destinations, RowOf(destinations, 2));
        EXPECT_TRUE(NextEnabled(p));
        EXPECT_EQ(p.CurrentStep(), 3);
        DoubleClickRow(destinations, RowOf(destinations, 2));
        EXPECT_FALSE(NextEnabled(p));
        EXPECT_EQ(p.CurrentStep(), 2);

        // A second source drops the destination and refilters.
        ClickTick(destinations, RowOf(destinations, 2));
        // Drive 2 is the ticked destination at this moment and now becomes the source. A tick that
        // survived would mean cloning the drive onto itself, so the destination must be dropped
        // and drive 2 must leave the list.
        ClickTick(sources, RowOf(sources, 2));
        EXPECT_EQ(TickedRows(sources), std::vector<int>{RowOf(sources, 2)});
        EXPECT_EQ(NumbersIn(destinations), (std::vector<int>{3, 1}));
        EXPECT_TRUE(TickedRows(destinations).empty());
        EXPECT_FALSE(NextEnabled(p));

        // Unticking the only source: step 1, destinations disabled and full again.
        ClickTick(sources, RowOf(sources, 2));
        EXPECT_FALSE(DestinationsEnabled(p));
        EXPECT_EQ(NumbersIn(destinations), (std::vector<int>{3, 2, 1}));
        EXPECT_EQ(p.SourceIndex, -1);
        EXPECT_EQ(p.CurrentStep(), 1);

        // Double clicks on the source list.
        DoubleClickRow(sources, RowOf(sources, 3));
        EXPECT_EQ(TickedRows(sources), std::vector<int>{RowOf(sources, 3)});
        EXPECT_EQ(NumbersIn(destinations), (std::vector<int>{2, 1}));
        EXPECT_EQ(p.CurrentStep(), 2);
        DoubleClickRow(sources, RowOf(sources, 3));
        EXPECT_TRUE(TickedRows(sources).empty());
        EXPECT_FALSE(DestinationsEnabled(p));
        EXPECT_EQ(p.CurrentStep(), 1);
        mwtest::Click(p.GetDlgItem(Page::kBackId));
    });
}

// Answers the confirmation with No and checks that the page is as it was before Next: both ticks
// kept, Next still enabled and nothing confirmed.
TEST_F(ClonePageTest, NoInTheConfirmationKeepsBothTicks)
{
    m_drives.Add(1, 2 * kMiB);
    m_drives.Add(2, 2 * kMiB);
    Page page(nullptr, Options());
    pagestest::RunPage<Page>(page, [&](Page& p) {
        ClickTick(*p.SourceList(), RowOf(*p.SourceList(), 1));
        ClickTick(*p.DestinationList(), RowOf(*p.DestinationList(), 2));
        int mode = 0;
        QString modelTip;
        // Arranged before the click on Next, because that click returns only after the
        // confirmation has been answered. The values are copied into locals, so they can be
        // checked once the dialog is gone.
        mwtest::WhenModalShown<CloningConfirmation>([&](CloningConfirmation& confirm) {
            mode = confirm.ConfirmationMode;
            modelTip = confirm.SourceList()->ToolTipAt(1, 1);
            mwtest::Click(confirm.GetDlgItem(CloningConfirmation::kNoId));
        });
        mwtest::Click(p.GetDlgItem(Page::kNextId));
        EXPECT_EQ(mode, CloningConfirmation::kModeClone);
        EXPECT_EQ(modelTip, "Full model of drive 1") << "the Model row's tooltip: the model uncut";
        EXPECT_EQ(TickedRows(*p.SourceList()).size(), 1u);
        EXPECT_EQ(TickedRows(*p.DestinationList()).size(), 1u);
        EXPECT_TRUE(NextEnabled(p));
        EXPECT_EQ(p.Confirmed, 0);
        mwtest::Click(p.GetDlgItem(Page::kBackId));
    });
    EXPECT_EQ(page.DestinationJobRecord.JobMode, 0);  // nothing was handed over
}

// Guards the hand-over against a reload that clears the page's selection behind the open
// confirmation. The job records must name the drives the user was asked about, not what is
// selected when Yes is clicked.
TEST_F(ClonePageTest, DrivesReloadedWhileTheConfirmationIsOpenHandOverTheConfirmedDrives)
{
    // The two drives get different patterns, so that equal contents at the end can only come from
    // the copy.
    m_drives.Add(1, 2 * kMiB).FillPattern(1);
    m_drives.Add(2, 2 * kMiB).FillPattern(2);
    Page page(nullptr, Options());
    bool completed = false;
    pagestest::RunPage<Page>(page, [&](Page& p) {
        ClickTick(*p.SourceList(), RowOf(*p.SourceList(), 1));
        ClickTick(*p.DestinationList(), RowOf(*p.DestinationList(), 2));
        mwtest::WhenModalShown<CloningConfirmation>([&](CloningConfirmation& confirm) {
            // A drive comes or goes somewhere while the question is open: the lists reload.
            p.OnDeviceChange();
            // The first load counts as 1, so 2 means that the reload caused by OnDeviceChange has
            // run.
            ASSERT_TRUE(mwtest::WaitUntil([&] { return p.ReloadCount() == 2; }));
            // Shows that the selection really is gone before Yes is clicked; otherwise the test
            // would pass without covering the case.
            EXPECT_EQ(p.SourceIndex, -1);
            // Has to be in place before Yes, as the progress page opens while the click on Next is
            // still being handled. It sets completed, which outlives the page's run.
            pagestest::FinishProgressPage({}, &completed);
            mwtest::Click(confirm.GetDlgItem(CloningConfirmation::kYesId));
        });
        mwtest::Click(p.GetDlgItem(Page::kNextId));
    });
    EXPECT_EQ(page.SourceJobRecord.DriveNumber, 1);
    EXPECT_EQ(page.DestinationJobRecord.DriveNumber, 2);
    EXPECT_TRUE(completed);
    EXPECT_EQ(m_drives.io.Drive(2)->Contents(), m_drives.io.Drive(1)->Contents());
}

// Two-digit drive numbers from the tick to the copied bytes: the row, the size filter, the
// confirmation's text, both job records and the disk contents must all mean drives 12 and 13.
TEST_F(ClonePageTest, DriveTwelveAmongThirteenIsClonedOntoThirteen)
{
    // Drive 2 gets 64 MiB, drives 12 and 13 get 2 MiB, and the others 1 MiB. Each is filled
    // according to its own number, so a copy from the wrong source would show in the final
    // comparison.
    for (int n = 1; n <= 13; ++n) {
        // Drive 2 is far larger: a filter that took 2 for 12 would offer nothing.
        devicedouble::FakeDisk& disk = m_drives.Add(n, (n == 2 ? 64 : n >= 12 ? 2 : 1) * kMiB);
        disk.FillPattern(static_cast<uint32_t>(n));
    }
    Page page(nullptr, Options());
    std::vector<QString> shown;
    bool completed = false;
    const int result = pagestest::RunPage<Page>(page, [&](Page& p) {
        ClickTick(*p.SourceList(), RowOf(*p.SourceList(), 12));
        // Drive 12's size decides: 2 and 13 are offered, 1 MiB drives are not.
        EXPECT_EQ(NumbersIn(*p.DestinationList()), (std::vector<int>{13, 2}));
        ClickTick(*p.DestinationList(), RowOf(*p.DestinationList(), 13));
        // Collects the value column of the rows in order: drive, model, size, serial number. That
        // is why shown[0] is the name and shown[2] the size in the checks below.
        mwtest::WhenModalShown<CloningConfirmation>([&](CloningConfirmation& confirm) {
            for (int row = 0; row < confirm.SourceList()->GetItemCount(); ++row)
                shown.push_back(confirm.SourceList()->GetItemText(row, 1));
            pagestest::FinishProgressPage({}, &completed);
            mwtest::Click(confirm.GetDlgItem(CloningConfirmation::kYesId));
        });
        mwtest::Click(p.GetDlgItem(Page::kNextId));
    });
    EXPECT_EQ(result, controls::IDOK);
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0], "Drive #  12");
    EXPECT_EQ(shown[2], "2.00 MB");
    EXPECT_EQ(page.SourceJobRecord.DriveNumber, 12);
    EXPECT_EQ(page.DestinationJobRecord.DriveNumber, 13);
    EXPECT_EQ(page.SourceJobRecord.JobMode, kJobClone);
    EXPECT_EQ(page.DestinationJobRecord.JobMode, kJobClone);
    // Source and destination are both drives, so no image file may be named.
    EXPECT_TRUE(page.DestinationJobRecord.ImagePath.empty());
    EXPECT_TRUE(completed);
    EXPECT_EQ(m_drives.io.Drive(13)->Contents(), m_drives.io.Drive(12)->Contents());
}

// Follows the reload logic through its whole cycle: a burst joined into one reload, a pause after
// it, changes held back during the pause, and a normal reload once it is over.
TEST_F(ClonePageTest, ABurstOfDriveChangesReloadsOnceAndDropsTheSelection)
{
    m_drives.Add(1, 2 * kMiB);
    m_drives.Add(2, 2 * kMiB);
    Page page(nullptr, Options());
    pagestest::RunPage<Page>(page, [&](Page& p) {
        ClickTick(*p.SourceList(), RowOf(*p.SourceList(), 1));
        ClickTick(*p.DestinationList(), RowOf(*p.DestinationList(), 2));
        // Opening the page has loaded the drives once; the counts below build on this.
        ASSERT_EQ(p.ReloadCount(), 1);
        m_drives.Add(3, 4 * kMiB);
        // Five notifications in a row must raise the count only from 1 to 2.
        for (int i = 0; i < 5; ++i)
            p.OnDeviceChange();
        ASSERT_TRUE(mwtest::WaitUntil([&] { return p.ReloadCount() == 2; }));
        EXPECT_EQ(NumbersIn(*p.SourceList()), (std::vector<int>{3, 2, 1}));
        EXPECT_TRUE(TickedRows(*p.SourceList()).empty());
        EXPECT_TRUE(TickedRows(*p.DestinationList()).empty());
        EXPECT_FALSE(DestinationsEnabled(p));
        EXPECT_FALSE(NextEnabled(p));
        EXPECT_EQ(p.CurrentStep(), 1);

        // Changes in the pause after the reload are not followed at once, but by one more
        // reload when it has run out: the drive that left meanwhile is not listed any more.
        ASSERT_EQ(p.ReloadPending, 1);
        m_drives.Remove(3);
        p.OnDeviceChange();
        p.OnDeviceChange();
        // A change during the pause does not start the reload timer; it is only remembered, and
        // the count stays at 2 until the pause ends.
        EXPECT_FALSE(p.HasTimer(Page::kReloadTimer));
        EXPECT_EQ(p.ReloadCount(), 2);
        ASSERT_TRUE(mwtest::WaitUntil([&] { return p.ReloadCount() == 3; }, 5000));
        EXPECT_EQ(NumbersIn(*p.SourceList()), (std::vector<int>{2, 1}));
        // That reload has its own pause, and without further changes nothing follows it.
        ASSERT_TRUE(mwtest::WaitUntil([&] { return p.ReloadPending == 0; }, 5000));
        // Gives an unwanted extra reload time to show itself before the count is checked again.
        mwtest::Pump(50);
        EXPECT_EQ(p.ReloadCount(), 3);
        // With the pause over, a single change leads to a reload again.
        p.OnDeviceChange();
        ASSERT_TRUE(mwtest::WaitUntil([&] { return p.ReloadCount() == 4; }));
        mwtest::Click(p.GetDlgItem(Page::kBackId));
    });
    // Four loads in all: the opening, the burst, the one after the pause and the last change. The
    // drive source was not asked behind the counter's back.
    EXPECT_EQ(m_drives.Loads(), 4);
}

// Next checks the ticked destination before it asks anything. Either refusal shows one box and
// leaves the page with its tick, so the user can pick another drive.
TEST_F(ClonePageTest, NextRefusesTheSystemDiskAndAMountedDestinationAndStays)
{
    m_drives.Add(1, 2 * kMiB);
    m_drives.Add(2, 2 * kMiB);
    // Keyed by drive number. Two mount points are set so that the message has to list both and not
    // just the first.
    m_checks.uses[3].mountPoints = {"/media/usb", "/media/usb2"};
    m_drives.Add(3, 2 * kMiB);
    m_checks.systemDrives = {2};
    Page page(nullptr, Options());
    pagestest::RunPage<Page>(page, [&](Page& p) {
        ClickTick(*p.SourceList(), RowOf(*p.SourceList(), 1));
        // Ticking drive 3 moves the tick away from 2, so the loop needs no unticking. The boxes
        // come in the same order: the system disk first, then the mounted drive.
        for (int destination : {2, 3}) {
            ClickTick(*p.DestinationList(), RowOf(*p.DestinationList(), destination));
            mwtest::Click(p.GetDlgItem(Page::kNextId));  // no confirmation may open
            EXPECT_TRUE(NextEnabled(p));
            EXPECT_EQ(TickedRows(*p.DestinationList()).size(), 1u);
        }
        mwtest::Click(p.GetDlgItem(Page::kBackId));
    });
    ASSERT_EQ(m_boxes.Count(), 2u);
    const std::vector<platform::MessageBoxRequest> shown = m_boxes.Shown();
    EXPECT_EQ(shown[0].caption, "Warning");
    EXPECT_EQ(shown[0].icon, platform::MsgIcon::Warning);
    EXPECT_EQ(shown[0].text,
              "Selected destination drive has active bootable partition.\nPlease select another destination drive.");
    EXPECT_EQ(shown[1].caption, "Error");
    // The line break is part of the search because "/media/usb" is also the start of
    // "/media/usb2"; without it the second path alone would satisfy this check.
    EXPECT_NE(shown[1].text.find("/media/usb\n"), std::string::npos) << shown[1].text;
    EXPECT_NE(shown[1].text.find("/media/usb2"), std::string::npos) << shown[1].text;
}

// Without the rights to open the job's drives, Next says so instead of a job that would fail
// on them: the page stays (No, or where no restart can be offered), or ends for the start
// again with administrator rights (Yes). The source is asked for reading, the destination
// for writing too.
TEST_F(ClonePageTest, NextWithoutTheRightsToTheDrivesSaysSoAndRestartsOnlyWhenAsked)
{
    m_drives.Add(1, 2 * kMiB);
    m_drives.Add(2, 2 * kMiB);
    // canRestart decides which box appears, and the answer then decides whether the page ends.
    // Only a restart that is both possible and answered with Yes is requested.
    const struct {
        bool canRestart;
        platform::MsgResult answer;
        bool restarts;
    } cases[] = {
        {true, platform::MsgResult::No, false},
        {true, platform::MsgResult::Yes, true},
        {false, platform::MsgResult::Ok, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        // The recorded boxes belong to the fixture and outlive a single case, while each case
        // expects exactly one.
        m_boxes.Clear();
        std::vector<std::pair<int, bool>> asked;
        SetupPageOptions options = Options();
        // Records each question and refuses drive 2 only, so the source passes and the destination
        // stops the job. The exact comparison below also fixes the order and that each drive is
        // asked about once.
        options.rights.mayOpenDrive = [&](int drive, bool forWriting) {
            asked.emplace_back(drive, forWriting);
            return drive != 2;
        };
        options.rights.canRestart = [&] { return c.canRestart; };
        Page page(nullptr, options);
        // Queued ahead of the click, since the box is answered while Next is being handled.
        m_boxes.QueueAnswer(c.answer);
        bool confirmationShown = false;
        pagestest::RunPage<Page>(page, [&](Page& p) {
            ClickTick(*p.SourceList(), RowOf(*p.SourceList(), 1));
            ClickTick(*p.DestinationList(), RowOf(*p.DestinationList(), 2));
            mwtest::Click(p.GetDlgItem(Page::kNextId));
            confirmationShown = qobject_cast<CloningConfirmation*>(QApplication::activeModalWidget()) != nullptr;
            // After Yes the page has already closed itself, so Back may be clicked only in the
            // other two cases.
            if (p.IsStillOpen()) {
                EXPECT_TRUE(NextEnabled(p)) << "the selection stays";
                mwtest::Click(p.GetDlgItem(Page::kBackId));
            }
        });
        EXPECT_FALSE(confirmationShown);
        EXPECT_EQ(asked, (std::vector<std::pair<int, bool>>{{1, false}, {2, true}}));
        ASSERT_EQ(m_boxes.Count(), 1u);
        const platform::MessageBoxRequest box = m_boxes.Last();
        EXPECT_EQ(box.icon, platform::MsgIcon::Warning);
        EXPECT_NE(box.text.find("cannot open them for reading and writing"), std::string::npos) << box.text;
        EXPECT_EQ(box.caption, c.canRestart ? "Confirmation" : "Warning");
        EXPECT_EQ(box.buttons, c.canRestart ? platform::MsgButtons::YesNo : platform::MsgButtons::Ok);
        // A restart also needs the running program to end, so both results are set together or not
        // at all.
        EXPECT_EQ(page.Results().RestartRequested, c.restarts ? 1 : 0);
        EXPECT_EQ(page.Results().ExitRequested, c.restarts ? 1 : 0);
        EXPECT_EQ(page.DestinationJobRecord.JobMode, 0) << "nothing was handed over";
    }
}

// The cell and the tooltip take the model from different places: the cell cuts the drive's own
// model to ten characters, "A very lon", while the tooltip gives the full model and the device
// node.
TEST_F(ClonePageTest, RowsTellTheirDeviceNodeAndFullModel)
{
    m_drives.Add(7, 2 * kMiB, "A very long model name");
    Page page(nullptr, Options());
    pagestest::RunPage<Page>(page, [&](Page& p) {
        EXPECT_EQ(p.SourceList()->GetItemText(0, 1), "A very lon");
        const QString tip = p.SourceList()->topLevelItem(0)->toolTip(1);
        EXPECT_TRUE(tip.contains("/dev/test7")) << tip.toStdString();
        EXPECT_TRUE(tip.contains("Full model of drive 7")) << tip.toStdString();
        mwtest::Click(p.GetDlgItem(Page::kBackId));
    });
}

}  // namespace
