// SPDX-License-Identifier: GPL-3.0-or-later
// The image creation page: the ".hvim" rule and the Browse name, the path that makes Next
// usable and the one probe of its volume, the folder that vanished, the file-system limit
// and the free-space question, and an image on a volume of no listed drive written through.
#include "pages/SelectImageDlg.h"

#include "pages/CloningConfirmation.h"
#include "tests/pages/PageTestSupport.h"
#include "tests/support/gui/GuiTest.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>

#include "platform/RegularFile.h"

#include <gtest/gtest.h>

namespace {

using Page = CSelectImageDlg;
using pagestest::ClickTick;
using pagestest::DoubleClickRow;
using pagestest::RowOf;

// Drives the image creation page through its real widgets against made-up drives, folders and
// message boxes. A test hands RunPage a lambda that ticks the source drive, types or browses to a
// path and then presses Next or Back; the tick comes first because the path field is disabled
// without it. Handlers for dialogs that will open are registered before the click that opens them,
// since that click does not return until the dialog has gone. What the page did is read from its
// fields, its probe count, the recorded boxes and, for a finished job, the bytes of the image.
constexpr uint64_t kMiB = 1 << 20;

TEST(ImageNameTest, TheExtensionAndTheDefaultName)
{
    // The last four letters decide, in either case and with no dot needed: "diskhvim" is left as
    // typed, while "disk0.img" keeps its own extension and becomes "disk0.img.hvim".
    const std::pair<const char*, const char*> cases[] = {
        {"/backup/disk0", "/backup/disk0.hvim"},
        {"/backup/disk0.HVIM", "/backup/disk0.HVIM"},
        {"/backup/diskhvim", "/backup/diskhvim"},
        {"/backup/disk0.img", "/backup/disk0.img.hvim"},
    };
    for (const auto& [typed, used] : cases)
        EXPECT_EQ(Page::WithImageExtension(typed), used) << typed;
    // The parts of the time carry no leading zeros and no colons: 09:05:07 gives "9_5_7".
    EXPECT_EQ(Page::DefaultImageName(QDateTime(QDate(2026, 12, 17), QTime(9, 5, 7))),
              "HV Sectorvault 12-17-2026-9_5_7");
}

class ImagePageTest : public pagestest::PageTest {
protected:
    // The numbers fit together: the 2 MiB source goes into the 6 MiB reported as free on drive 2,
    // so neither the limit nor the space question comes up until a test changes the figures.
    ImagePageTest()
    {
        // The pattern gives the source contents that the finished image can be compared with.
        m_drives.Add(1, 2 * kMiB).FillPattern(1);
        m_drives.Add(2, 8 * kMiB);
        m_folder = QDir(m_logs.path()).filePath("images").toStdString();
        QDir().mkpath(QString::fromStdString(m_folder));
        // Registers the parent of m_folder. The fake checks answer by the longest registered
        // prefix, so this entry covers m_folder and everything below it, and a test overrides it
        // by adding a deeper folder.
        m_checks.AddFolder(m_logs.path().toStdString(), 2, 6 * kMiB);
    }
    // Replaces the whole text in one edit, so the page sees one change and no half-typed paths.
    // Setting the text that is already there signals nothing.
    void Type(Page& p, const std::string& text)
    {
        p.FindControl<QLineEdit>(Page::kPathId)->setText(QString::fromStdString(text));
    }
    bool NextEnabled(const Page& p) const { return p.GetDlgItem(Page::kNextId)->isEnabled(); }

    // Exists on disk as well as in the fake checks: the page tells a missing folder from a present
    // one by looking at the disk.
    std::string m_folder;
};

TEST_F(ImagePageTest, ATypedPathInAnExistingFolderMakesNextUsableAndIsProbedOnce)
{
    Page page(nullptr, Options());
    pagestest::RunPage<Page>(page, [&](Page& p) {
        // Without a ticked source there is nothing to save, so the path and Browse start out
        // disabled.
        EXPECT_FALSE(p.GetDlgItem(Page::kPathId)->isEnabled());
        EXPECT_FALSE(p.GetDlgItem(Page::kBrowseId)->isEnabled());
        ClickTick(*p.SourceList(), RowOf(*p.SourceList(), 1));
        EXPECT_TRUE(p.GetDlgItem(Page::kPathId)->isEnabled());
        EXPECT_EQ(p.CurrentStep(), 2);

        // Three ways to be unusable: a folder with no file name, a folder that does not exist, and
        // a name with no folder. None of them may cost a probe.
        for (const std::string& unusable : {m_folder + "/", m_folder + "/missing/disk", std::string("disk")}) {
            Type(p, unusable);
            EXPECT_FALSE(NextEnabled(p)) << unusable;
            EXPECT_EQ(p.CurrentStep(), 2);
        }
        EXPECT_EQ(p.ProbeCount(), 0);

        // One letter after the folder is already a file name, so the path turns usable here and
        // the volume is probed. 6 MiB is shown as "6.00 MB".
        Type(p, m_folder + "/d");
        EXPECT_TRUE(NextEnabled(p));
        EXPECT_EQ(p.CurrentStep(), 3);
        EXPECT_EQ(p.GetDlgItemText(Page::kFreeSpaceId), "6.00 MB");
        // A position in the drive list, not a drive number: drive 2 is the second entry, so 1.
        EXPECT_EQ(p.DestinationIndex, 1);
        // The path was usable before and stays so, hence no second probe. The page's own count and
        // the number of calls that reached the checks must agree.
        Type(p, m_folder + "/disk0");
        EXPECT_EQ(p.ProbeCount(), 1);
        EXPECT_EQ(m_checks.freeSpaceProbes, 1);

        // Unticking the source disables the path, Browse and Next.
        ClickTick(*p.SourceList(), RowOf(*p.SourceList(), 1));
        EXPECT_FALSE(p.GetDlgItem(Page::kPathId)->isEnabled());
        EXPECT_FALSE(p.GetDlgItem(Page::kBrowseId)->isEnabled());
        EXPECT_FALSE(NextEnabled(p));
        EXPECT_EQ(p.CurrentStep(), 1);
        // Ticking it again tests the kept path again.
        DoubleClickRow(*p.SourceList(), RowOf(*p.SourceList(), 1));
        EXPECT_TRUE(NextEnabled(p));
        EXPECT_EQ(p.CurrentStep(), 3);
        // The text never changed, but the path went from unusable to usable again with the tick,
        // and that change probes anew.
        EXPECT_EQ(p.ProbeCount(), 2);
        mwtest::Click(p.GetDlgItem(Page::kBackId));
    });
    EXPECT_EQ(m_boxes.Count(), 0u);
}

TEST_F(ImagePageTest, AVolumeThatCannotBeFoundOrMeasuredIsToldWhileThePathIsTyped)
{
    const std::string unknown = m_logs.path().toStdString() + "/unknown";
    const std::string unmeasured = m_logs.path().toStdString() + "/unmeasured";
    for (const std::string& where : {unknown, unmeasured})
        QDir().mkpath(QString::fromStdString(where));
    // AddFolder makes both a disk entry and a file system entry; erasing the second leaves a
    // folder whose drive is known but whose free space cannot be read. The 0 is therefore never
    // reported.
    m_checks.AddFolder(unmeasured, 2, 0);
    m_checks.fileSystems.erase(unmeasured);
    m_checks.disks.erase(m_logs.path().toStdString());  // only the named folders lie on a volume
    m_checks.fileSystems.erase(m_logs.path().toStdString());
    Page page(nullptr, Options());
    std::vector<std::pair<std::string, QString>> seen;
    pagestest::RunPage<Page>(page, [&](Page& p) {
        ClickTick(*p.SourceList(), RowOf(*p.SourceList(), 1));
        for (const std::string& where : {unknown, unmeasured}) {
            // Empties the path first, so that the next one is a change from unusable to usable,
            // the change that probes the volume.
            Type(p, "");
            Type(p, where + "/disk");
            // Kept as pairs in the order typed, so one comparison at the end checks both the
            // message and the free space shown beside it.
            seen.emplace_back(m_boxes.Last().text, p.GetDlgItemText(Page::kFreeSpaceId));
            EXPECT_EQ(m_boxes.Last().caption, "Error");
        }
        mwtest::Click(p.GetDlgItem(Page::kBackId));
    });
    const std::vector<std::pair<std::string, QString>> expected{{"Invalid file handle", "0.00 MB"},
                                                                {"GetFreeDiskSpace Failed", "0.00 MB"}};
    EXPECT_EQ(seen, expected);
}

TEST_F(ImagePageTest, BrowseOffersTheDatedNameAndPutsTheChoiceIntoThePath)
{
    SetupPageOptions options = Options();
    QString offered;
    // A fixed clock makes the offered name predictable; 21:05:59 also shows that the hours run to
    // 24.
    options.now = [] { return QDateTime(QDate(2026, 12, 17), QTime(21, 5, 59)); };
    // Stands in for the system dialog: it notes the name it was offered and answers with another
    // one, which shows that the path comes from the answer and not from the offer.
    options.saveImageDialog = [&](QWidget*, const QString& name) -> std::optional<QString> {
        offered = name;
        return QString::fromStdString(m_folder + "/chosen.hvim");
    };
    Page page(nullptr, options);
    pagestest::RunPage<Page>(page, [&](Page& p) {
        ClickTick(*p.SourceList(), RowOf(*p.SourceList(), 1));
        mwtest::Click(p.GetDlgItem(Page::kBrowseId));
        EXPECT_EQ(p.GetDlgItemText(Page::kPathId).toStdString(), m_folder + "/chosen.hvim");
        EXPECT_TRUE(NextEnabled(p));
        mwtest::Click(p.GetDlgItem(Page::kBackId));
    });
    EXPECT_EQ(offered, "HV Sectorvault 12-17-2026-21_5_59");
}

TEST_F(ImagePageTest, NextRefusesAVanishedFolderTheFileSystemLimitAndAsksWhenSpaceIsShort)
{
    const std::string gone = m_folder + "/gone";
    QDir().mkpath(QString::fromStdString(gone));
    Page page(nullptr, Options());
    int confirmations = 0;
    pagestest::RunPage<Page>(page, [&](Page& p) {
        ClickTick(*p.SourceList(), RowOf(*p.SourceList(), 1));
        Type(p, gone + "/disk0");
        ASSERT_TRUE(NextEnabled(p));
        // The folder goes without any edit of the path, so the page hears nothing and Next stays
        // enabled. Only the check made at Next can find out.
        QDir(QString::fromStdString(gone)).removeRecursively();
        mwtest::Click(p.GetDlgItem(Page::kNextId));
        ASSERT_EQ(m_boxes.Count(), 1u);
        EXPECT_EQ(m_boxes.Last().caption, "Error");
        // The message quotes the path as typed, without the ".hvim" that the confirmation shows
        // further down.
        EXPECT_EQ(m_boxes.Last().text, gone + "/disk0\nPath does not exist\nPlease verify or enter the correct path");

        // A file system whose largest file is smaller than the source.
        Type(p, m_folder + "/disk0");
        // This entry answers for m_folder. It is changed after the path was typed, so the refusal
        // proves that Next asks for the file system again: the 2 MiB source is over the 1 MiB
        // limit set here.
        m_checks.fileSystems.begin()->second.type = "vfat";
        m_checks.fileSystems.begin()->second.maxFileBytes = kMiB;
        mwtest::Click(p.GetDlgItem(Page::kNextId));
        ASSERT_EQ(m_boxes.Count(), 2u);
        EXPECT_EQ(m_boxes.Last().caption, "Error");
        EXPECT_NE(m_boxes.Last().text.find("vfat"), std::string::npos) << m_boxes.Last().text;
        EXPECT_NE(m_boxes.Last().text.find(std::to_string(kMiB)), std::string::npos) << m_boxes.Last().text;

        // Less free space than the source: a question; No stays, Yes goes on.
        m_checks.fileSystems.begin()->second.maxFileBytes.reset();
        // With the limit lifted only the space is short: 2 MiB to write, 1 MiB free.
        m_checks.fileSystems.begin()->second.freeBytes = kMiB;
        // Registered before both presses of Next. The first is answered No and never reaches the
        // confirmation, so the handler goes on waiting and runs at the second.
        mwtest::WhenModalShown<CloningConfirmation>([&](CloningConfirmation& confirm) {
            ++confirmations;
            EXPECT_EQ(confirm.DestinationList()->GetItemText(0, 1).toStdString(), m_folder + "/disk0.hvim");
            mwtest::Click(confirm.GetDlgItem(CloningConfirmation::kNoId));
        });
        m_boxes.QueueAnswer(platform::MsgResult::No);
        mwtest::Click(p.GetDlgItem(Page::kNextId));
        EXPECT_EQ(m_boxes.Last().buttons, platform::MsgButtons::YesNo);
        EXPECT_EQ(m_boxes.Last().caption, "Confirmation");
        EXPECT_EQ(confirmations, 0);
        m_boxes.QueueAnswer(platform::MsgResult::Yes);
        mwtest::Click(p.GetDlgItem(Page::kNextId));
        EXPECT_EQ(confirmations, 1);
        // The vanished folder, the file size limit and the space question asked twice.
        EXPECT_EQ(m_boxes.Count(), 4u);
        mwtest::Click(p.GetDlgItem(Page::kBackId));
    });
    // Yes to the space question is not yet consent to the job: the confirmation was answered No.
    EXPECT_EQ(page.Confirmed, 0);
}

TEST_F(ImagePageTest, AnImageFileAnotherJobWritesIsRefusedBeforeTheConfirmation)
{
    const std::string image = m_folder + "/disk0.hvim";
    // Leaves an empty file for the other job to hold; the temporary QFile closes it again at the
    // end of the statement.
    QFile(QString::fromStdString(image)).open(QIODevice::WriteOnly);
    // The test plays the other job itself, holding the file under its final name with the
    // extension, while the page is given the name without it.
    platform::CJobFile::Held other = platform::CJobFile::Hold(image, platform::JobFileLock::Exclusive, false);
    ASSERT_TRUE(other.file);
    Page page(nullptr, Options());
    int confirmations = 0;
    pagestest::RunPage<Page>(page, [&](Page& p) {
        ClickTick(*p.SourceList(), RowOf(*p.SourceList(), 1));
        Type(p, m_folder + "/disk0");
        // Waits through the refused first Next and runs at the second, which the counts after each
        // click show.
        mwtest::WhenModalShown<CloningConfirmation>([&](CloningConfirmation& confirm) {
            ++confirmations;
            // While the confirmation is shown, the page holds the file: no other job takes it.
            EXPECT_EQ(platform::CJobFile::Hold(image, platform::JobFileLock::Shared, false).state,
                      platform::JobFileState::InUse);
            mwtest::Click(confirm.GetDlgItem(CloningConfirmation::kNoId));
        });
        mwtest::Click(p.GetDlgItem(Page::kNextId));
        ASSERT_EQ(m_boxes.Count(), 1u);
        EXPECT_EQ(m_boxes.Last().caption, "Error");
        EXPECT_EQ(m_boxes.Last().text, image + " is in use by another job");
        EXPECT_EQ(confirmations, 0);

        // The other job has ended: the confirmation comes, and No lets the file go again.
        other.file.reset();
        // The path is not typed again: the refusal left the page as it was, and pressing Next once
        // more is enough.
        mwtest::Click(p.GetDlgItem(Page::kNextId));
        EXPECT_EQ(confirmations, 1);
        // The result is a temporary, so this hold ends with the statement.
        EXPECT_EQ(platform::CJobFile::Hold(image, platform::JobFileLock::Exclusive, false).state,
                  platform::JobFileState::Held);
        mwtest::Click(p.GetDlgItem(Page::kBackId));
    });
    EXPECT_EQ(m_boxes.Count(), 1u);
}

TEST_F(ImagePageTest, AnEmptyPathAtNextAsksForOne)
{
    Page page(nullptr, Options());
    pagestest::RunPage<Page>(page, [&](Page& p) {
        ClickTick(*p.SourceList(), RowOf(*p.SourceList(), 1));
        Type(p, m_folder + "/disk0");
        // Typing an empty path would normally disable Next. With the signals blocked the page
        // misses the edit, Next stays enabled and its own check for an empty path is reached.
        p.FindControl<QLineEdit>(Page::kPathId)->blockSignals(true);
        Type(p, "");
        p.FindControl<QLineEdit>(Page::kPathId)->blockSignals(false);
        mwtest::Click(p.GetDlgItem(Page::kNextId));
        mwtest::Click(p.GetDlgItem(Page::kBackId));
    });
    ASSERT_EQ(m_boxes.Count(), 1u);
    EXPECT_EQ(m_boxes.Last().text, "Enter destination path");
    EXPECT_EQ(m_boxes.Last().caption, "Error");
}

TEST_F(ImagePageTest, AnImageOnAVolumeOfNoListedDriveIsWrittenWithARecordOfThatVolume)
{
    const std::string shared = m_logs.path().toStdString() + "/shm";
    QDir().mkpath(QString::fromStdString(shared));
    // Drive number -1 makes the fake report a volume that lies on no disk, with "tmpfs" as both
    // its type and its source.
    m_checks.AddFolder(shared, -1, 16 * kMiB, "tmpfs");
    Page page(nullptr, Options());
    std::vector<std::pair<QString, QString>> shown;
    bool completed = false;
    const int result = pagestest::RunPage<Page>(page, [&](Page& p) {
        ClickTick(*p.SourceList(), RowOf(*p.SourceList(), 1));
        Type(p, shared + "/disk0");
        // No entry in the drive list matches, which is an answer and not an error: the free space
        // is still shown and Next still works.
        EXPECT_EQ(p.DestinationIndex, -1);
        EXPECT_EQ(p.GetDlgItemText(Page::kFreeSpaceId), "16.00 MB");
        mwtest::WhenModalShown<CloningConfirmation>([&](CloningConfirmation& confirm) {
            for (int row = 0; row < confirm.DestinationList()->GetItemCount(); ++row)
                shown.emplace_back(confirm.DestinationList()->GetItemText(row, 0),
                                   confirm.DestinationList()->GetItemText(row, 1));
            // Must come before the click on Yes, as that click leads to the progress page and the
            // handler has to be waiting for it.
            pagestest::FinishProgressPage({}, &completed);
            mwtest::Click(confirm.GetDlgItem(CloningConfirmation::kYesId));
        });
        mwtest::Click(p.GetDlgItem(Page::kNextId));
    });
    // Nothing presses Back here: the page closes itself with IDOK once the job is over.
    EXPECT_EQ(result, controls::IDOK);
    const std::vector<std::pair<QString, QString>> expected{{"Path", QString::fromStdString(shared + "/disk0.hvim")},
                                                            {"Free Space", "16.00 MB"}};
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(page.DestinationJobRecord.DriveNumber, -1);
    // With no drive to describe, the record names the volume instead.
    EXPECT_EQ(page.DestinationJobRecord.DriveName, "tmpfs");
    EXPECT_EQ(page.DestinationJobRecord.Model, "tmpfs");
    EXPECT_EQ(page.DestinationJobRecord.JobMode, kJobCreateImage);
    EXPECT_EQ(page.SourceJobRecord.JobMode, kJobCreateImage);
    EXPECT_TRUE(completed) << m_boxes.Texts();
    // The image is looked up under the name with the extension, and its contents must equal the
    // source's, pattern included.
    devicedouble::FakeDisk* image = m_drives.io.Image(shared + "/disk0.hvim");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Contents(), m_drives.io.Drive(1)->Contents());
}

// The path first became usable in a folder of the source drive itself, then the user browsed
// to a folder of the other drive: Next probes the final path, and the confirmation, the
// free space and the job's destination record are those of that probe.
TEST_F(ImagePageTest, TheJobAndTheConfirmationTakeTheDiskAndFreeSpaceOfTheProbeAtNext)
{
    const std::string onSource = m_logs.path().toStdString() + "/onsource";
    QDir().mkpath(QString::fromStdString(onSource));
    // Deeper than the log folder, so it wins for paths below it: drive 1 with 3 MiB free here,
    // drive 2 with 6 MiB elsewhere.
    m_checks.AddFolder(onSource, 1, 3 * kMiB);
    SetupPageOptions options = Options();
    options.saveImageDialog = [&](QWidget*, const QString&) -> std::optional<QString> {
        return QString::fromStdString(m_folder + "/disk0.hvim");
    };
    Page page(nullptr, options);
    std::vector<std::pair<QString, QString>> shown;
    QString freeSpaceShown;
    bool completed = false;
    const int result = pagestest::RunPage<Page>(page, [&](Page& p) {
        ClickTick(*p.SourceList(), RowOf(*p.SourceList(), 1));
        Type(p, onSource + "/disk0");
        ASSERT_TRUE(NextEnabled(p));
        EXPECT_EQ(p.GetDlgItemText(Page::kFreeSpaceId), "3.00 MB");
        // Swaps one usable path for another, so the page still holds the figures of the first
        // folder until Next is pressed.
        mwtest::Click(p.GetDlgItem(Page::kBrowseId));
        EXPECT_EQ(p.ProbeCount(), 1) << "an edit that keeps the path usable probes nothing";
        mwtest::WhenModalShown<CloningConfirmation>([&](CloningConfirmation& confirm) {
            for (int row = 0; row < confirm.DestinationList()->GetItemCount(); ++row)
                shown.emplace_back(confirm.DestinationList()->GetItemText(row, 0),
                                   confirm.DestinationList()->GetItemText(row, 1));
            // Read while the confirmation is open, to show that the page's own field was brought
            // up to date before the user is asked.
            freeSpaceShown = p.GetDlgItemText(Page::kFreeSpaceId);
            pagestest::FinishProgressPage({}, &completed);
            mwtest::Click(confirm.GetDlgItem(CloningConfirmation::kYesId));
        });
        mwtest::Click(p.GetDlgItem(Page::kNextId));
    });
    EXPECT_EQ(result, controls::IDOK);
    const std::vector<std::pair<QString, QString>> expected{{"Path", QString::fromStdString(m_folder + "/disk0.hvim")},
                                                            {"Free Space", "6.00 MB"}};
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(freeSpaceShown, "6.00 MB");
    EXPECT_EQ(page.DestinationIndex, page.IndexOfDrive(2));
    EXPECT_EQ(page.DestinationJobRecord.DriveNumber, 2);
    // 6 MiB and not the 3 MiB of the first probe: a record filled while typing would carry the
    // source drive's figures.
    EXPECT_EQ(page.DestinationJobRecord.FreeSpace, 6 * static_cast<int64_t>(kMiB));
    EXPECT_EQ(page.DestinationJobRecord.ImagePath, m_folder + "/disk0.hvim");
    EXPECT_TRUE(completed) << m_boxes.Texts();
    EXPECT_EQ(m_boxes.Texts(), "Information: Imaging process completed\n") << "no refusal after Yes";
    devicedouble::FakeDisk* image = m_drives.io.Image(m_folder + "/disk0.hvim");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Contents(), m_drives.io.Drive(1)->Contents());
}

}  // namespace
