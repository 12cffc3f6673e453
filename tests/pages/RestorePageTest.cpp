// SPDX-License-Identifier: GPL-3.0-or-later
// The image restore page: the path that opens the destination list, the checks at Next in
// their order with their messages and captions, the destination as large as the image, and
// the Browse dialog cancelled.
#include "pages/SelectRestoreImageDlg.h"

#include "pages/CloningConfirmation.h"
#include "tests/pages/PageTestSupport.h"
#include "tests/support/gui/GuiTest.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>

#include "platform/RegularFile.h"

#include <gtest/gtest.h>

namespace {

using Page = CSelectRestoreImageDlg;
using pagestest::ClickTick;
using pagestest::DoubleClickRow;
using pagestest::RowOf;

// Sizes are exact powers of two, so kImageBytes is 2 * 1048576 = 2097152 bytes and the page shows
// it as "2.00 MB".
constexpr uint64_t kMiB = 1 << 20;
constexpr int64_t kImageBytes = 2 * kMiB;

// Builds four drives around one image so that each destination meets a different outcome: drive 1
// holds the image, drive 2 fits it exactly, drive 3 is a byte short and drive 4 is the system's. A
// test that needs more drives adds them before it runs the page, because the callback starts only
// once the drives are loaded.
class RestorePageTest : public pagestest::PageTest {
protected:
    RestorePageTest()
    {
        m_drives.Add(1, 8 * kMiB);               // holds the image's folder
        m_drives.Add(2, kImageBytes);            // exactly as large as the image
        m_drives.Add(3, kImageBytes - 1);        // one byte less
        m_drives.Add(4, 4 * kMiB);               // the system disk
        m_checks.systemDrives = {4};
        m_folder = m_logs.path().toStdString() + "/images";
        QDir().mkpath(QString::fromStdString(m_folder));
        // Folders are matched by path prefix, so this places only what lies under m_folder on
        // drive 1; a file beside it in the log folder is not covered.
        m_checks.AddFolder(m_folder, 1, 6 * kMiB);
        m_image = m_folder + "/disk.hvim";
        // The file has to exist on the real disk because FakeChecks measures image files for real.
        // resize gives it its length without writing any data.
        QFile file(QString::fromStdString(m_image));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.resize(kImageBytes);
    }
    // setText emits the line edit's change signal, so the page reacts to the new path before this
    // returns, unless the signals are blocked.
    void Type(Page& p, const std::string& text)
    {
        p.FindControl<QLineEdit>(Page::kPathId)->setText(QString::fromStdString(text));
    }
    bool ListEnabled(const Page& p) const { return p.DestinationList()->isEnabled(); }

    std::string m_folder;
    std::string m_image;
};

// The writer's exclusive hold makes the first Next fail with a message; once it is released, the
// same path and tick take the second Next as far as the confirmation, which is answered with No.
TEST_F(RestorePageTest, AnImageAnotherJobWritesIsRefusedBeforeTheConfirmation)
{
    platform::CJobFile::Held writer = platform::CJobFile::Hold(m_image, platform::JobFileLock::Exclusive, false);
    ASSERT_TRUE(writer.file);
    Page page(nullptr, Options());
    int confirmations = 0;
    pagestest::RunPage<Page>(page, [&](Page& p) {
        Type(p, m_image);
        ClickTick(*p.DestinationList(), RowOf(*p.DestinationList(), 2));
        // Armed before either click, because the confirmation is modal and has to be answered
        // while the click on Next is still running. The counter shows which of the two clicks
        // opened it.
        mwtest::WhenModalShown<CloningConfirmation>([&](CloningConfirmation& confirm) {
            ++confirmations;
            // Held for reading while asked: no job may write it meanwhile, another may read it.
            EXPECT_EQ(platform::CJobFile::Hold(m_image, platform::JobFileLock::Exclusive, false).state,
                      platform::JobFileState::InUse);
            EXPECT_EQ(platform::CJobFile::Hold(m_image, platform::JobFileLock::Shared, false).state,
                      platform::JobFileState::Held);
            mwtest::Click(confirm.GetDlgItem(CloningConfirmation::kNoId));
        });
        mwtest::Click(p.GetDlgItem(Page::kNextId));
        ASSERT_EQ(m_boxes.Count(), 1u);
        EXPECT_EQ(m_boxes.Last().caption, "Error");
        EXPECT_EQ(m_boxes.Last().text, m_image + " is in use by another job");
        EXPECT_EQ(confirmations, 0);
        // Dropping the file releases the exclusive hold. Nothing on the page changes, so the next
        // click differs only in the lock.
        writer.file.reset();
        mwtest::Click(p.GetDlgItem(Page::kNextId));
        EXPECT_EQ(confirmations, 1);
        // An exclusive hold succeeds again although the page is still open: the page's own shared
        // hold ended with the No.
        EXPECT_EQ(platform::CJobFile::Hold(m_image, platform::JobFileLock::Exclusive, false).state,
                  platform::JobFileState::Held);
        mwtest::Click(p.GetDlgItem(Page::kBackId));
    });
}

// Walks the page forwards and back through its steps: no usable path is step 1, an existing image
// is step 2 and a ticked destination is step 3.
TEST_F(RestorePageTest, AnExistingImageOpensTheListAndShowsItsSize)
{
    Page page(nullptr, Options());
    pagestest::RunPage<Page>(page, [&](Page& p) {
        EXPECT_FALSE(ListEnabled(p));
        EXPECT_EQ(p.CurrentStep(), 1);
        // The image is "disk.hvim", so this shorter path names no file and the list stays closed.
        Type(p, m_folder + "/disk");
        EXPECT_FALSE(ListEnabled(p));
        Type(p, m_image);
        EXPECT_TRUE(ListEnabled(p));
        EXPECT_EQ(p.GetDlgItemText(Page::kImageSizeId), "2.00 MB");
        EXPECT_EQ(p.CurrentStep(), 2);

        ClickTick(*p.DestinationList(), RowOf(*p.DestinationList(), 2));
        EXPECT_TRUE(p.GetDlgItem(Page::kNextId)->isEnabled());
        // The index counts from zero: drive 2 is the second of the four drives, hence 1. With no
        // tick it is -1.
        EXPECT_EQ(p.DestinationIndex, 1);
        EXPECT_EQ(p.CurrentStep(), 3);
        // A double click on a ticked row takes the tick away, and Next is disabled with it.
        DoubleClickRow(*p.DestinationList(), RowOf(*p.DestinationList(), 2));
        EXPECT_FALSE(p.GetDlgItem(Page::kNextId)->isEnabled());
        EXPECT_EQ(p.DestinationIndex, -1);
        // Ticked once more so that the path change below has a tick to drop.
        ClickTick(*p.DestinationList(), RowOf(*p.DestinationList(), 2));

        // A path that matches nothing closes the list and drops the tick.
        Type(p, m_image + "x");
        EXPECT_FALSE(ListEnabled(p));
        EXPECT_TRUE(pagestest::TickedRows(*p.DestinationList()).empty());
        EXPECT_EQ(p.GetDlgItemText(Page::kImageSizeId), "");
        EXPECT_EQ(p.CurrentStep(), 1);
        mwtest::Click(p.GetDlgItem(Page::kBackId));
    });
}

TEST_F(RestorePageTest, TheChecksAtNextInTheirOrder)
{
    const std::string elsewhere = m_logs.path().toStdString() + "/nowhere.hvim";
    // The temporary creates an empty file and closes it at the end of the statement. The path must
    // exist, or the destination list would stay closed.
    QFile(QString::fromStdString(elsewhere)).open(QIODevice::WriteOnly);
    const std::string aFolder = m_folder + "/sub";
    QDir().mkpath(QString::fromStdString(aFolder));
    // The cases differ in path or drive: a file outside the described folder, the image's own
    // drive, the system drive, a folder in place of a file, and drive 3, whose 2097151 bytes are
    // one short of the image's 2097152.
    const struct {
        std::string path;
        int destination;
        const char* caption;
        std::string text;
    } cases[] = {
        {elsewhere, 2, "Error", "Invalid file handle"},
        {m_image, 1, "Information",
         "Source image file exist in the selected destination drive. Please select a different destination drive"},
        {m_image, 4, "Warning",
         "Selected destination drive has active bootable partition.\nPlease select another destination drive."},
        {aFolder, 2, "Error", "Failed to Create Destination file Handle"},
        {m_image, 3, "Information", "Source file size is larger than destination drive"},
    };
    Page page(nullptr, Options());
    int confirmations = 0;
    pagestest::RunPage<Page>(page, [&](Page& p) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.text);
            m_boxes.Clear();
            Type(p, c.path);
            // Neighbouring cases name different drives, so no click falls on the row ticked just
            // before, where it could undo the tick.
            ClickTick(*p.DestinationList(), RowOf(*p.DestinationList(), c.destination));
            mwtest::Click(p.GetDlgItem(Page::kNextId));
            ASSERT_EQ(m_boxes.Count(), 1u);
            EXPECT_EQ(m_boxes.Last().caption, c.caption);
            EXPECT_EQ(m_boxes.Last().text, c.text);
            // A refusal leaves the path and the tick in place, so the user can correct one of them
            // and press Next again.
            EXPECT_TRUE(p.GetDlgItem(Page::kNextId)->isEnabled());
        }
        // Exactly as large as the image: the confirmation shows the image and its size.
        m_boxes.Clear();
        Type(p, m_image);
        ClickTick(*p.DestinationList(), RowOf(*p.DestinationList(), 2));
        mwtest::WhenModalShown<CloningConfirmation>([&](CloningConfirmation& confirm) {
            ++confirmations;
            EXPECT_EQ(confirm.SourceList()->GetItemText(0, 1).toStdString(), m_image);
            EXPECT_EQ(confirm.SourceList()->GetItemText(1, 1), "2.00 MB");
            mwtest::Click(confirm.GetDlgItem(CloningConfirmation::kNoId));
        });
        mwtest::Click(p.GetDlgItem(Page::kNextId));
        EXPECT_EQ(m_boxes.Count(), 0u);

        // Nothing at the path any more.
        QFile::remove(QString::fromStdString(elsewhere));
        // With its signals blocked the edit changes its text without telling the page, so the
        // list, the tick and Next stay as they were for the valid image. Otherwise the missing
        // path would close the list and the check at Next would not be reached.
        p.FindControl<QLineEdit>(Page::kPathId)->blockSignals(true);
        Type(p, elsewhere);
        p.FindControl<QLineEdit>(Page::kPathId)->blockSignals(false);
        mwtest::Click(p.GetDlgItem(Page::kNextId));
        ASSERT_EQ(m_boxes.Count(), 1u);
        EXPECT_EQ(m_boxes.Last().text, "\nPath does not exist\nPlease verify or enter the correct path");
        mwtest::Click(p.GetDlgItem(Page::kBackId));
    });
    // Shows that the confirmation's callback ran; without it the expectations inside would be
    // skipped unnoticed.
    EXPECT_EQ(confirmations, 1);
}

TEST_F(RestorePageTest, CancellingBrowseEmptiesThePathAndClosesTheList)
{
    SetupPageOptions options = Options();
    std::optional<QString> answer = QString::fromStdString(m_image);
    // The lambda holds answer by reference, so resetting it between the two clicks turns the
    // second Browse into a cancelled one: an empty optional stands for Cancel.
    options.openImageDialog = [&](QWidget*) { return answer; };
    Page page(nullptr, options);
    pagestest::RunPage<Page>(page, [&](Page& p) {
        mwtest::Click(p.GetDlgItem(Page::kBrowseId));
        EXPECT_EQ(p.GetDlgItemText(Page::kPathId).toStdString(), m_image);
        EXPECT_TRUE(ListEnabled(p));
        answer.reset();
        mwtest::Click(p.GetDlgItem(Page::kBrowseId));
        EXPECT_EQ(p.GetDlgItemText(Page::kPathId), "");
        EXPECT_FALSE(ListEnabled(p));
        mwtest::Click(p.GetDlgItem(Page::kBackId));
    });
}

// The states are gathered in flags while the page is modal and checked after it has closed.
TEST_F(RestorePageTest, ADisplayChangeHidesThePageAndItComesBackModal)
{
    Page page(nullptr, Options());
    bool hidden = false;
    bool back = false;
    bool modal = false;
    const int result = pagestest::RunPage<Page>(page, [&](Page& p) {
        p.OnDisplayChange();
        // Read straight after the call, before the event loop can run the timer that shows the
        // page again.
        hidden = !p.isVisible() && p.HasTimer(Page::kShowAgainTimer);
        back = mwtest::WaitUntil([&] { return p.isVisible(); }, 5000);
        // Being visible is not enough: the page must also be the active modal widget again, or the
        // windows behind it would accept input.
        modal = QApplication::activeModalWidget() == &p;
        mwtest::Click(p.GetDlgItem(Page::kBackId));
    });
    EXPECT_TRUE(hidden);
    EXPECT_TRUE(back);
    EXPECT_TRUE(modal);
    EXPECT_EQ(result, controls::IDCANCEL);
}

TEST_F(RestorePageTest, DriveTwelveAmongThirteenReceivesTheImage)
{
    // Together with the fixture's four this makes thirteen drives. Of the added ones only drive 12
    // has the 2 MiB the image needs; the others have 1 MiB.
    for (int n = 5; n <= 13; ++n)
        m_drives.Add(n, (n == 12 ? 2 : 1) * kMiB);
    {
        // Opening with WriteOnly truncates the fixture's file, which is then filled to the same
        // length. The inner scope closes it, so all bytes are written out before the page measures
        // it.
        QFile file(QString::fromStdString(m_image));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(kImageBytes, '\x5a'));
    }
    // The page measures the real file while the job reads this image of the device double, so both
    // need the same path and size. Their contents differ, and the final comparison is against this
    // pattern.
    m_drives.io.AddImage(m_image, kImageBytes).FillPattern(77);  // what the job reads
    Page page(nullptr, Options());
    bool completed = false;
    pagestest::RunPage<Page>(page, [&](Page& p) {
        Type(p, m_image);
        ClickTick(*p.DestinationList(), RowOf(*p.DestinationList(), 12));
        mwtest::WhenModalShown<CloningConfirmation>([&](CloningConfirmation& confirm) {
            EXPECT_EQ(confirm.DestinationList()->GetItemText(0, 1), "Drive #  12");
            // Armed before Yes is clicked, since the progress page opens as a result of that
            // click.
            pagestest::FinishProgressPage({}, &completed);
            mwtest::Click(confirm.GetDlgItem(CloningConfirmation::kYesId));
        });
        mwtest::Click(p.GetDlgItem(Page::kNextId));
    });
    EXPECT_TRUE(completed) << m_boxes.Texts();
    EXPECT_EQ(page.DestinationJobRecord.DriveNumber, 12);
    // The source record names the drive that holds the image's folder, which the fixture set to 1.
    EXPECT_EQ(page.SourceJobRecord.DriveNumber, 1);
    EXPECT_EQ(page.SourceJobRecord.ImagePath, m_image);
    EXPECT_EQ(page.SourceJobRecord.ImageSize, kImageBytes);
    EXPECT_EQ(page.SourceJobRecord.JobMode, kJobRestoreImage);
    EXPECT_EQ(m_drives.io.Drive(12)->Contents(), m_drives.io.Image(m_image)->Contents());
}

}  // namespace
