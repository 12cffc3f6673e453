// SPDX-License-Identifier: GPL-3.0-or-later
// One whole run of each operation on real loop devices, driven from the page as a user does:
// the rows ticked, the confirmation answered, the progress page to its completion, the copy
// compared byte for byte. The drives are the running system's (other loop devices may come
// and go meanwhile), the checks the system's own.
#include "pages/CloningConfirmation.h"
#include "pages/SelectDriveDlg.h"
#include "pages/SelectImageDlg.h"
#include "pages/SelectRestoreImageDlg.h"
#include "pages/SelectSurfaceScanDlg.h"
#include "pages/SystemDriveDetails.h"
#include "tests/pages/PageTestSupport.h"
#include "tests/support/devices/BlockDevices.h"
#include "tests/support/devices/FileSystems.h"
#include "tests/support/gui/GuiTest.h"

#include <QLineEdit>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

using pagestest::ClickTick;
using pagestest::RowOf;

constexpr uint64_t kDiskBytes = 4 << 20;
constexpr int kAttemptsForAQuietWatch = 5;

class PagesRealDiskTest : public ::testing::Test {
protected:
    SetupPageOptions Options()
    {
        SetupPageOptions options;
        options.watchDeviceChanges = false;  // other tests' devices come and go
        options.progress.watchDeviceChanges = false;  // and nothing of these jobs is unplugged
        options.progress.logFolder = m_logs.path().toStdString();
        return options;
    }
    // Answers the confirmation with Yes and runs the progress page to its end.
    void ConfirmAndFinish(bool* completed)
    {
        mwtest::WhenModalShown<CloningConfirmation>([completed](CloningConfirmation& confirm) {
            pagestest::FinishProgressPage({}, completed);
            mwtest::Click(confirm.GetDlgItem(CloningConfirmation::kYesId));
        });
    }
    static void Type(CXTMYDiaolg& page, int id, const std::string& text)
    {
        page.FindControl<QLineEdit>(id)->setText(QString::fromStdString(text));
    }

    mwtest::RecordingMessageBox m_boxes;
    // Finish opens the job log: the desktop's opener takes it (no viewer to close).
    pagetest::RecordingShell m_shell;
    QTemporaryDir m_logs;
};

TEST_F(PagesRealDiskTest, CloneOneLoopDeviceOntoAnother)
{
    MW_REQUIRE_LOOP_DEVICES();
    const mwtest::Bytes content = mwtest::Pattern(kDiskBytes, 41);
    mwtest::LoopDevice source(content);
    mwtest::LoopDevice destination(kDiskBytes);
    CSelectDriveDlg page(nullptr, Options());
    bool completed = false;
    const int result = pagestest::RunPage<CSelectDriveDlg>(page, [&](CSelectDriveDlg& p) {
        ClickTick(*p.SourceList(), RowOf(*p.SourceList(), source.DriveNumber()));
        ASSERT_GE(RowOf(*p.DestinationList(), destination.DriveNumber()), 0);
        ClickTick(*p.DestinationList(), RowOf(*p.DestinationList(), destination.DriveNumber()));
        ConfirmAndFinish(&completed);
        mwtest::Click(p.GetDlgItem(CSelectDriveDlg::kNextId));
    });
    EXPECT_EQ(result, controls::IDOK);
    EXPECT_TRUE(completed) << m_boxes.Texts();
    EXPECT_EQ(mwtest::DescribeMismatch(content, destination.Content(), 512), "");
}

TEST_F(PagesRealDiskTest, AMountedDestinationIsRefusedNamingItsMountPoint)
{
    MW_REQUIRE_LOOP_DEVICES();
    mwtest::LoopDevice source(mwtest::Pattern(kDiskBytes, 42));
    mwtest::LoopDevice destination(16 << 20);
    mwtest::MountedFileSystem mounted(destination.Node(), destination.Folder());
    CSelectDriveDlg page(nullptr, Options());
    pagestest::RunPage<CSelectDriveDlg>(page, [&](CSelectDriveDlg& p) {
        ClickTick(*p.SourceList(), RowOf(*p.SourceList(), source.DriveNumber()));
        ClickTick(*p.DestinationList(), RowOf(*p.DestinationList(), destination.DriveNumber()));
        mwtest::Click(p.GetDlgItem(CSelectDriveDlg::kNextId));  // no confirmation opens
        mwtest::Click(p.GetDlgItem(CSelectDriveDlg::kBackId));
    });
    ASSERT_EQ(m_boxes.Count(), 1u);
    EXPECT_EQ(m_boxes.Last().caption, "Error");
    EXPECT_NE(m_boxes.Last().text.find(mounted.Path()), std::string::npos) << m_boxes.Last().text;
}

TEST_F(PagesRealDiskTest, ImageOntoExt4AndOntoTmpfsThenRestored)
{
    MW_REQUIRE_LOOP_DEVICES();
    const mwtest::Bytes content = mwtest::Pattern(kDiskBytes, 43);
    mwtest::LoopDevice source(content);
    mwtest::LoopDevice holder(32 << 20);
    mwtest::MountedFileSystem ext4(holder.Node(), holder.Folder());
    mwtest::MountedTmpfs tmpfs;

    // The test's tmpfs holds 1 MiB: a smaller drive is imaged there.
    const mwtest::Bytes smallContent = mwtest::Pattern(kDiskBytes / 8, 45);
    mwtest::LoopDevice small(smallContent);
    const struct {
        std::string folder;
        const mwtest::LoopDevice& drive;
        const mwtest::Bytes& content;
        int recordDrive;
    } targets[] = {{ext4.Path(), source, content, holder.DriveNumber()}, {tmpfs.Path(), small, smallContent, -1}};
    for (const auto& target : targets) {
        SCOPED_TRACE(target.folder);
        CSelectImageDlg page(nullptr, Options());
        bool completed = false;
        pagestest::RunPage<CSelectImageDlg>(page, [&](CSelectImageDlg& p) {
            ClickTick(*p.SourceList(), RowOf(*p.SourceList(), target.drive.DriveNumber()));
            Type(p, CSelectImageDlg::kPathId, target.folder + "/disk");
            ASSERT_TRUE(p.GetDlgItem(CSelectImageDlg::kNextId)->isEnabled()) << m_boxes.Texts();
            ConfirmAndFinish(&completed);
            mwtest::Click(p.GetDlgItem(CSelectImageDlg::kNextId));
        });
        EXPECT_TRUE(completed) << m_boxes.Texts();
        const std::string imagePath = target.folder + "/disk.hvim";
        EXPECT_EQ(page.DestinationJobRecord.ImagePath, imagePath);
        EXPECT_EQ(page.DestinationJobRecord.DriveNumber, target.recordDrive);
        EXPECT_EQ(mwtest::DescribeMismatch(target.content, mwtest::ReadAll(imagePath, target.content.size()), 512), "");
    }

    // The image on ext4 back onto a fresh drive.
    mwtest::LoopDevice restored(kDiskBytes);
    CSelectRestoreImageDlg page(nullptr, Options());
    bool completed = false;
    pagestest::RunPage<CSelectRestoreImageDlg>(page, [&](CSelectRestoreImageDlg& p) {
        Type(p, CSelectRestoreImageDlg::kPathId, ext4.Path() + "/disk.hvim");
        ClickTick(*p.DestinationList(), RowOf(*p.DestinationList(), restored.DriveNumber()));
        ConfirmAndFinish(&completed);
        mwtest::Click(p.GetDlgItem(CSelectRestoreImageDlg::kNextId));
    });
    EXPECT_TRUE(completed) << m_boxes.Texts();
    EXPECT_EQ(page.SourceJobRecord.DriveNumber, holder.DriveNumber());
    EXPECT_EQ(mwtest::DescribeMismatch(content, restored.Content(), 512), "");
}

TEST_F(PagesRealDiskTest, ScanOfALoopDevice)
{
    MW_REQUIRE_LOOP_DEVICES();
    mwtest::LoopDevice drive(mwtest::Pattern(kDiskBytes, 44));
    CSelectSurfaceScanDlg page(nullptr, Options());
    bool completed = false;
    pagestest::RunPage<CSelectSurfaceScanDlg>(page, [&](CSelectSurfaceScanDlg& p) {
        ClickTick(*p.DriveListCtrl(), RowOf(*p.DriveListCtrl(), drive.DriveNumber()));
        pagestest::FinishProgressPage({}, &completed);
        mwtest::Click(p.GetDlgItem(CSelectSurfaceScanDlg::kNextId));
    });
    EXPECT_TRUE(completed) << m_boxes.Texts();
}

TEST_F(PagesRealDiskTest, APluggedInDriveIsListedWithoutAnyAction)
{
    MW_REQUIRE_LOOP_DEVICES();
    SetupPageOptions options = Options();
    options.watchDeviceChanges = true;
    CSelectSurfaceScanDlg page(nullptr, options);
    pagestest::RunPage<CSelectSurfaceScanDlg>(page, [&](CSelectSurfaceScanDlg& p) {
        mwtest::LoopDevice plugged(kDiskBytes);
        EXPECT_TRUE(mwtest::WaitUntil([&] { return RowOf(*p.DriveListCtrl(), plugged.DriveNumber()) >= 0; }, 20000));
        EXPECT_GE(p.ReloadCount(), 2);
        mwtest::Click(p.GetDlgItem(CSelectSurfaceScanDlg::kBackId));
    });
}

// Two drives plugged in one right after the other (loop devices on new device nodes), then
// pulled out one right after the other: the list follows both times within about two seconds
// (a reload, its one-second pause, the reload for what came in the pause), with no further
// device change to help it.
TEST_F(PagesRealDiskTest, TwoDrivesPluggedInAndOutTogetherAreAllFollowed)
{
    MW_REQUIRE_LOOP_DEVICES();
    constexpr int kFollowMs = 5000;  // two seconds, and room for a machine under load
    SetupPageOptions options = Options();
    options.watchDeviceChanges = true;
    CSelectSurfaceScanDlg page(nullptr, options);
    pagestest::RunPage<CSelectSurfaceScanDlg>(page, [&](CSelectSurfaceScanDlg& p) {
        mwtest::TempDir folder;
        mwtest::WriteFile(folder.File("first.img"), mwtest::Bytes(kDiskBytes, 0));
        mwtest::WriteFile(folder.File("second.img"), mwtest::Bytes(kDiskBytes, 0));
        const auto listed = [&](int driveNumber) { return RowOf(*p.DriveListCtrl(), driveNumber) >= 0; };
        // Settled first: the page's own start and whatever else came and went.
        mwtest::Pump(1500);
        auto first = std::make_unique<mwtest::LoopAttachment>(folder.File("first.img"), mwtest::LoopOptions{});
        auto second = std::make_unique<mwtest::LoopAttachment>(folder.File("second.img"), mwtest::LoopOptions{});
        const int firstNumber = first->DriveNumber();
        const int secondNumber = second->DriveNumber();
        EXPECT_TRUE(mwtest::WaitUntil([&] { return listed(firstNumber) && listed(secondNumber); }, kFollowMs))
            << "listed: " << listed(firstNumber) << " " << listed(secondNumber);
        first->Detach();
        second->Detach();
        EXPECT_TRUE(mwtest::WaitUntil([&] { return !listed(firstNumber) && !listed(secondNumber); }, kFollowMs))
            << "still listed: " << listed(firstNumber) << " " << listed(secondNumber);
        mwtest::Click(p.GetDlgItem(CSelectSurfaceScanDlg::kBackId));
    });
}

// A row's tooltip tells where the drive's file systems are mounted without opening the drive:
// the lists are filled at every start, device change and source tick, and an open of each
// drive then (an exclusive one, say) would make a mount or another program's open fail.
TEST_F(PagesRealDiskTest, TooltipDetailsTellTheMountsWithoutOpeningTheDrive)
{
    MW_REQUIRE_LOOP_DEVICES();
    mwtest::LoopDevice drive(kDiskBytes);
    mwtest::MountedExt4 mounted(drive);
    PHYSIACALMEDIA record;
    record.DriveNumber = drive.DriveNumber();
    // inotify does not tell who opened the node, and other tests running at the same time open
    // every drive as they enumerate: the details are taken again while someone else's open
    // was seen. An open of their own is seen every time.
    bool opened = true;
    for (int attempt = 0; attempt < kAttemptsForAQuietWatch && opened; ++attempt) {
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, drive.Node().c_str(), IN_OPEN), 0);
        const DriveRowDetails details = SystemDriveDetails(record);
        char events[4096];
        const ssize_t got = ::read(watch, events, sizeof events);
        const int readError = errno;
        ::close(watch);
        EXPECT_EQ(details.deviceNode, drive.Node());
        EXPECT_EQ(details.mountPoints, (std::vector<std::string>{mounted.Path()}));
        opened = got != -1 || readError != EAGAIN;
    }
    EXPECT_FALSE(opened) << "the drive was opened";
}

}  // namespace
