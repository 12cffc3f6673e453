// One whole run of each operation on real loop devices, driven from the page as a user does:
// the rows ticked, the confirmation answered, the progress page to its completion, the copy
// compared byte for byte. The drives are the running system's (other loop devices may come
// and go meanwhile), the checks the system's own.
#include "pages/CloningConfirmation.h"
#include "pages/SelectDriveDlg.h"
#include "pages/SelectImageDlg.h"
#include "pages/SelectRestoreImageDlg.h"
#include "pages/SelectSurfaceScanDlg.h"
#include "tests/pages/PageTestSupport.h"
#include "tests/support/devices/BlockDevices.h"
#include "tests/support/devices/FileSystems.h"
#include "tests/support/gui/GuiTest.h"

#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

using pagestest::ClickTick;
using pagestest::RowOf;

constexpr uint64_t kDiskBytes = 4 << 20;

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

}  // namespace
