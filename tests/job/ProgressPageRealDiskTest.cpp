// SPDX-License-Identifier: GPL-3.0-or-later
// Whole jobs under the progress page on real block devices: a clone from the fault disk with
// unreadable sectors onto a loop device, and an image of a loop device restored onto another.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <limits>

#include "controls/DialogTemplate.h"
#include "job/ProgressControlDialog.h"
#include "tests/job/ProgressPageSupport.h"
#include "tests/support/devices/BlockDevices.h"
#include "tests/support/gui/GuiTest.h"
#include "tests/support/gui/RecordingMessageBox.h"

namespace {

using Page = CProgressControlDialog;

// Runs the job page against devices the system really exposes, so the options name no device
// double and the job opens drives by number and path. A test creates its devices, describes them
// with RecordOf, and either hands the records to RunToCompletion or drives a page by hand when it
// must act in mid-job. What was copied is then read back from the destination device and compared
// with the generated pattern, while the log rows and log files are checked for what the user is
// told. The fixture's message box and shell recorders stand in for the desktop during all of this.
constexpr uint64_t kDiskBytes = 4 << 20;  // 8192 sectors of 512 bytes
constexpr uint32_t kSector = 512;

// Sizes travel as decimal text in the record: 4194304 bytes become "4194304", with "8192" sectors
// of "512". The division drops a remainder, so sizes here are whole sectors. Source and
// destination of one job must be given the same mode.
PHYSIACALMEDIA RecordOf(int driveNumber, const std::string& drivePath, uint64_t size, int mode)
{
    PHYSIACALMEDIA record;
    record.DriveName = drivePath;
    record.Size = std::to_string(size);
    record.TotalSectors = std::to_string(size / kSector);
    record.BytesPerSector = std::to_string(kSector);
    record.DriveNumber = driveNumber;
    record.JobMode = mode;
    return record;
}

class ProgressPageRealDiskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ConfirmStop is a static of the page and outlives a test, so it is set again before each
        // one.
        Page::ConfirmStop = 1;
        m_options.logFolder = m_logDir.path().toStdString();
        // Nothing is unplugged here; other tests' devices come and go meanwhile.
        m_options.watchDeviceChanges = false;
    }

    // Runs the job to its end and closes the page with Finish; returns the log's events.
    std::vector<std::pair<QString, QString>> RunToCompletion(const PHYSIACALMEDIA& source,
                                                             const PHYSIACALMEDIA* destination)
    {
        std::vector<std::pair<QString, QString>> log;
        Page page(source, destination, DriveList{}, nullptr, m_options);
        EXPECT_FALSE(page.IsJobRefused());
        // An ASSERT inside the driver leaves just the driver. RunPage then ends the page with -1,
        // so the IDOK check below fails as well and the returned log stays empty.
        const int result = pagetest::RunPage(page, [&](Page& p) {
            ASSERT_TRUE(pagetest::WaitForLog(p, "Completed", 60000));
            // Both columns are read without running the event loop in between, so row i of one
            // belongs to row i of the other. They are copied before Finish closes the page.
            const auto events = pagetest::LogColumn(p, 0);
            const auto sectors = pagetest::LogColumn(p, 1);
            for (size_t i = 0; i < events.size(); ++i)
                log.emplace_back(events[i], sectors[i]);
            mwtest::Click(p.GetDlgItem(Page::kStopFinishId));
        });
        EXPECT_EQ(result, controls::IDOK);
        return log;
    }

    mwtest::RecordingMessageBox m_boxes;
    pagetest::RecordingShell m_shell;
    QTemporaryDir m_logDir;
    ProgressPageOptions m_options;
};

TEST_F(ProgressPageRealDiskTest, CloneFromAFaultDiskMarksOnlyTheUnreadableSectors)
{
    MW_REQUIRE_FAULT_DISK();
    const mwtest::Bytes content = mwtest::Pattern(kDiskBytes, 31);
    mwtest::FaultDisk source(content);
    source.FailReads(1000);
    // The second argument is a run length: sectors 5000 and 5001 fail, which gives two separate
    // rows in the expected log.
    source.FailReads(5000, 2);
    mwtest::LoopDevice destination(kDiskBytes);
    m_options.retryCount = 1;

    const PHYSIACALMEDIA sourceRecord = RecordOf(source.DriveNumber(), source.DrivePath(), kDiskBytes, kJobClone);
    const PHYSIACALMEDIA destinationRecord =
        RecordOf(destination.DriveNumber(), destination.DrivePath(), kDiskBytes, kJobClone);
    const auto log = RunToCompletion(sourceRecord, &destinationRecord);

    // Unreadable sectors are reported one by one with their own number, not the start of the block
    // they were read in. The last row carries the last sector of the disk, 8192 - 1 = 8191.
    const std::vector<std::pair<QString, QString>> expected{
        {"Started", "0"}, {"Read error @", "1000"}, {"Read error @", "5000"}, {"Read error @", "5001"},
        {"Completed", "8191"}};
    EXPECT_EQ(log, expected);

    // Every readable sector is on the destination, each unreadable one holds the marker.
    const mwtest::Bytes copied = destination.Content();
    // The loop below indexes both buffers up to kDiskBytes, so a shorter copy has to end the test
    // here.
    ASSERT_EQ(copied.size(), content.size());
    for (uint64_t sector = 0; sector < kDiskBytes / kSector; ++sector) {
        const auto at = static_cast<ptrdiff_t>(sector * kSector);
        const bool bad = sector == 1000 || sector == 5000 || sector == 5001;
        if (bad) {
            // The marker is 16 characters long and stands at the start of the sector; the
            // remaining 496 bytes are not compared.
            EXPECT_EQ(std::string(copied.begin() + at, copied.begin() + at + 16), "**HALVORSTRAND**") << sector;
        } else if (!std::equal(copied.begin() + at, copied.begin() + at + kSector, content.begin() + at)) {
            ADD_FAILURE() << "sector " << sector << " differs";
            // One shifted block would make thousands of sectors differ, so the first difference
            // ends the comparison.
            break;
        }
    }
    EXPECT_EQ(m_shell.Opened(), std::vector<std::string>{m_logDir.filePath("SectorVault.log").toStdString()});
}

// Pause and Stop take effect while one unreadable sector is read again, however many
// re-reads are set: the job pauses, resumes, and stops with no report for the sector.
TEST_F(ProgressPageRealDiskTest, PauseAndStopWorkWhileAnUnreadableSectorIsReadAgain)
{
    MW_REQUIRE_FAULT_DISK();
    mwtest::FaultDisk source(mwtest::Pattern(kDiskBytes, 33));
    source.FailReads(3000);
    mwtest::LoopDevice destination(kDiskBytes);
    // With 2147483647 re-reads the job cannot give up on sector 3000 while the test runs. That
    // keeps the worker inside the re-read loop for every step below, and it is why no "Read error
    // @" row is expected.
    m_options.retryCount = std::numeric_limits<int32_t>::max();
    const PHYSIACALMEDIA sourceRecord = RecordOf(source.DriveNumber(), source.DrivePath(), kDiskBytes, kJobClone);
    const PHYSIACALMEDIA destinationRecord =
        RecordOf(destination.DriveNumber(), destination.DrivePath(), kDiskBytes, kJobClone);

    std::vector<QString> events;
    Page page(sourceRecord, &destinationRecord, DriveList{}, nullptr, m_options);
    ASSERT_FALSE(page.IsJobRefused());
    pagetest::RunPage(page, [&](Page& p) {
        // Takes the failure count now and waits until it has grown by more than the given number:
        // from 40 with 100 more, it returns at 141. A growing count shows that the worker is
        // re-reading at that moment and not merely that it once did.
        const auto rereading = [&](uint64_t more) {
            const uint64_t from = source.Counters().failedReads;
            return mwtest::WaitUntil([&] { return source.Counters().failedReads > from + more; }, 60000);
        };
        ASSERT_TRUE(rereading(100));
        mwtest::Click(p.GetDlgItem(Page::kPauseResumeId));
        ASSERT_TRUE(pagetest::WaitForLog(p, "Paused", 20000));
        const uint64_t whilePaused = source.Counters().failedReads;
        mwtest::Pump(200);
        // One more failed read is tolerated, for a read that was already under way when the count
        // was taken.
        EXPECT_LE(source.Counters().failedReads, whilePaused + 1) << "a paused job reads no more";
        mwtest::Click(p.GetDlgItem(Page::kPauseResumeId));
        ASSERT_TRUE(pagetest::WaitForLog(p, "Resumed", 20000));
        // The "Resumed" row alone would not show that reading went on, so the count has to move
        // again before the stop is asked for.
        ASSERT_TRUE(rereading(100));
        // The answer must be queued before the click, because the click itself brings up the
        // question.
        m_boxes.QueueAnswer(platform::MsgResult::Yes);  // "Do you want to stop the current process?"
        mwtest::Click(p.GetDlgItem(Page::kStopFinishId));
        ASSERT_TRUE(pagetest::WaitForLog(p, "Aborted", 20000));
        for (const QString& event : pagetest::LogColumn(p, 0))
            events.push_back(event);
        // The same button has become Finish once the job was aborted.
        mwtest::Click(p.GetDlgItem(Page::kStopFinishId));
    });
    EXPECT_EQ(events, (std::vector<QString>{"Started", "Paused", "Resumed", "Aborted"}));
}

TEST_F(ProgressPageRealDiskTest, ImageOfALoopDeviceRestoredOntoAnother)
{
    MW_REQUIRE_LOOP_DEVICES();
    const mwtest::Bytes content = mwtest::Pattern(kDiskBytes, 32);
    mwtest::LoopDevice original(content);
    mwtest::LoopDevice imageDrive(kDiskBytes);  // the drive the image file lives on, probed only
    mwtest::LoopDevice restored(kDiskBytes);
    mwtest::TempDir folder;
    const std::string imagePath = folder.File("disk.hvim");

    PHYSIACALMEDIA source = RecordOf(original.DriveNumber(), original.DrivePath(), kDiskBytes, kJobCreateImage);
    PHYSIACALMEDIA image = RecordOf(imageDrive.DriveNumber(), imageDrive.DrivePath(), kDiskBytes, kJobCreateImage);
    image.ImagePath = imagePath;
    // Twice the 4194304 bytes of the image, so that lack of space is no reason to refuse the job.
    image.FreeSpace = 2 * kDiskBytes;
    const auto imaging = RunToCompletion(source, &image);
    ASSERT_FALSE(imaging.empty());
    EXPECT_EQ(imaging.back().first, "Completed");
    EXPECT_EQ(mwtest::ReadAll(imagePath, kDiskBytes), content);

    // For the restore the image side becomes the source: the same drive and path as before, now
    // with the image's size and the restore mode.
    PHYSIACALMEDIA imageSource = RecordOf(imageDrive.DriveNumber(), imageDrive.DrivePath(), kDiskBytes, kJobRestoreImage);
    imageSource.ImagePath = imagePath;
    imageSource.ImageSize = static_cast<int64_t>(kDiskBytes);
    const PHYSIACALMEDIA target = RecordOf(restored.DriveNumber(), restored.DrivePath(), kDiskBytes, kJobRestoreImage);
    // Both runs use the fixture's one log folder, which is what the file checks at the end depend
    // on.
    const auto restoring = RunToCompletion(imageSource, &target);
    ASSERT_FALSE(restoring.empty());
    EXPECT_EQ(restoring.back().first, "Completed");
    EXPECT_EQ(restored.Content(), content);

    // The main log holds both jobs; the job log only the restore.
    const auto main = pagetest::FileLines(m_logDir.filePath("SectorVault_Main.log").toStdString());
    const auto current = pagetest::FileLines(m_logDir.filePath("SectorVault.log").toStdString());
    EXPECT_EQ(std::count(main.begin(), main.end(), "Process name : Imaging"), 1);
    EXPECT_EQ(std::count(main.begin(), main.end(), "Process name : Restore Image"), 1);
    EXPECT_EQ(std::count(current.begin(), current.end(), "Process name : Imaging"), 0);
    EXPECT_EQ(current.at(2), "Source path           : : " + imagePath);
}

}  // namespace
