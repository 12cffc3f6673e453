// SPDX-License-Identifier: GPL-3.0-or-later
// The progress page surviving an unplugged drive on real block devices: an image job whose
// source (the fault disk) answers "gone" for a while, and an image file on a loop-backed ext4
// whose disk is pulled while the file system moves to another mount point.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <cerrno>
#include <mutex>

#include "controls/DialogTemplate.h"
#include "inventory/DriveEnumeration.h"
#include "job/ProgressControlDialog.h"
#include "tests/job/ProgressPageSupport.h"
#include "tests/support/devices/BlockDevices.h"
#include "tests/support/devices/FileSystems.h"
#include "tests/support/gui/GuiTest.h"
#include "tests/support/gui/RecordingMessageBox.h"

namespace {

using Page = CProgressControlDialog;
using platform::IoError;
using platform::IoStatus;

constexpr uint64_t kSourceBytes = 8 << 20;
constexpr int kCompletionTimeoutMs = 60000;
constexpr int kGiveUpAfterMs = kCompletionTimeoutMs - 5000;

// The record the drive inventory makes of a drive, with the job's mode.
PHYSIACALMEDIA InventoryRecord(int driveNumber, int mode)
{
    DriveList drives;
    EXPECT_EQ(LoadDrives(drives), 1);
    for (const auto& drive : drives) {
        if (drive->DriveNumber == driveNumber) {
            PHYSIACALMEDIA record = std::move(*CopyDriveRecord(*drive));
            record.JobMode = mode;
            return record;
        }
    }
    ADD_FAILURE() << "drive " << driveNumber << " is not listed";
    return {};
}

// Scans that list just these records (as the inventory made them): other tests' devices, which
// come and go meanwhile, stay out of them.
std::function<int(DriveList&)> ListOnly(std::initializer_list<const PHYSIACALMEDIA*> records)
{
    auto listed = std::make_shared<DriveList>();
    for (const PHYSIACALMEDIA* record : records)
        listed->push_back(CopyDriveRecord(*record));
    return [listed](DriveList& drives) {
        drives.clear();
        for (const auto& record : *listed)
            drives.push_back(CopyDriveRecord(*record));
        return 1;
    };
}

// The record of the drive that holds a new image file at `path`.
PHYSIACALMEDIA ImageRecord(const mwtest::LoopDevice& imageDisk, const std::string& path)
{
    PHYSIACALMEDIA record = InventoryRecord(imageDisk.DriveNumber(), kJobCreateImage);
    record.ImagePath = path;
    record.FreeSpace = 32 << 20;
    return record;
}

// The system's devices, but the image file's disk can be pulled out: every image handle open
// at that moment then answers "gone" for good, as the handles of a pulled stick do. New
// opens work (the stick is back). The disk is pulled at the first image write at or past
// `pullAt` bytes.
class PullableImageIo final : public platform::IDeviceIo {
public:
    explicit PullableImageIo(uint64_t pullAt) : m_pullAt(pullAt) {}

    platform::OpenResult OpenForRead(const std::string& name) override { return m_system.OpenForRead(name); }
    platform::OpenResult OpenDriveForWrite(const std::string& name) override
    {
        return m_system.OpenDriveForWrite(name);
    }
    platform::OpenResult OpenImageForWrite(const std::string& name, platform::ImageOpen mode) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_modes.push_back(mode);
        }
        platform::OpenResult opened = m_system.OpenImageForWrite(name, mode);
        if (opened.device)
            opened.device = std::make_unique<Handle>(std::move(opened.device), *this, m_opens++);
        return opened;
    }
    std::string ErrorText(int code) override { return m_system.ErrorText(code); }

    std::vector<platform::ImageOpen> Modes() const
    {
        std::lock_guard lock(m_mutex);
        return m_modes;
    }

private:
    class Handle final : public platform::IDevice {
    public:
        Handle(platform::DevicePtr inner, PullableImageIo& io, int generation)
            : m_inner(std::move(inner)), m_io(io), m_generation(generation)
        {
        }
        IoStatus ReadAt(uint64_t offset, void* buffer, size_t length) override
        {
            return Dead() ? Gone() : m_inner->ReadAt(offset, buffer, length);
        }
        IoStatus WriteAt(uint64_t offset, const void* buffer, size_t length) override
        {
            if (offset + length > m_io.m_pullAt && !m_io.m_pulled.exchange(true))
                m_io.m_deadBelow = m_generation + 1;
            return Dead() ? Gone() : m_inner->WriteAt(offset, buffer, length);
        }
        IoStatus Flush() override { return Dead() ? Gone() : m_inner->Flush(); }
        IoStatus GetGeometry(platform::DiskGeometry& geometry) override { return m_inner->GetGeometry(geometry); }
        IoStatus GetSize(int64_t& bytes) override { return Dead() ? Gone() : m_inner->GetSize(bytes); }
        TransferShape PreferredTransfers() const override { return m_inner->PreferredTransfers(); }
        IoStatus SetLength(uint64_t bytes) override { return Dead() ? Gone() : m_inner->SetLength(bytes); }

    private:
        bool Dead() const { return m_generation < m_io.m_deadBelow.load(); }
        static IoStatus Gone() { return IoStatus{IoError::DeviceGone, ENODEV}; }

        platform::DevicePtr m_inner;
        PullableImageIo& m_io;
        int m_generation;
    };

    platform::IDeviceIo& m_system = platform::SystemDeviceIo();
    const uint64_t m_pullAt;
    std::atomic<bool> m_pulled{false};
    std::atomic<int> m_deadBelow{0};
    std::atomic<int> m_opens{0};
    mutable std::mutex m_mutex;
    std::vector<platform::ImageOpen> m_modes;
};

class ProgressUnplugRealDiskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Page::ConfirmStop = 1;
        m_options.logFolder = m_logDir.path().toStdString();
        // No device change announces what these tests do: the page confirms the loss itself.
        m_options.watchDeviceChanges = false;
    }

    // Runs the job to its end; returns the log's events.
    std::vector<QString> Run(Page& page, const std::function<void(Page&)>& meanwhile)
    {
        std::vector<QString> events;
        // A job that never completes must not leave the test stuck in the unplugged-drive
        // dialog's modal run: it is given up in time, and the test fails.
        QTimer::singleShot(kGiveUpAfterMs, &page, [&page] {
            if (page.RemoveDialog().isVisible())
                page.RemoveDialog().EndDialog(controls::IDCANCEL);
        });
        const int result = pagetest::RunPage(page, [&](Page& p) {
            meanwhile(p);
            ASSERT_TRUE(pagetest::WaitForLog(p, "Completed", kCompletionTimeoutMs));
            events = pagetest::LogColumn(p, 0);
            mwtest::Click(p.GetDlgItem(Page::kStopFinishId));
        });
        EXPECT_EQ(result, controls::IDOK);
        return events;
    }

    mwtest::RecordingMessageBox m_boxes;
    pagetest::RecordingShell m_shell;
    QTemporaryDir m_logDir;
    ProgressPageOptions m_options;
};

const std::vector<QString> kSourceUnplugged{"Started", "Source drive unplugged", "Paused", "Resumed", "Completed"};
const std::vector<QString> kDestinationUnplugged{"Started", "Destination drive unplugged", "Paused", "Resumed",
                                                 "Completed"};

TEST_F(ProgressUnplugRealDiskTest, AnImageWhoseSourceWasGoneForAWhileIsComplete)
{
    MW_REQUIRE_FAULT_DISK();
    const mwtest::Bytes content = mwtest::Pattern(kSourceBytes, 51);
    mwtest::FaultDisk source(content);
    mwtest::LoopDevice imageDisk(64 << 20);
    mwtest::MountedExt4 fs(imageDisk);
    const std::string image = fs.Path() + "/disk.hvim";
    const PHYSIACALMEDIA sourceRecord = InventoryRecord(source.DriveNumber(), kJobCreateImage);
    const PHYSIACALMEDIA imageRecord = ImageRecord(imageDisk, image);
    m_options.enumerateDrives = ListOnly({&sourceRecord, &imageRecord});
    {
        Page page(sourceRecord, &imageRecord, DriveList{}, nullptr, m_options);
        ASSERT_FALSE(page.IsJobRefused());
        const auto events = Run(page, [&](Page& p) {
            ASSERT_TRUE(mwtest::WaitUntil([&] { return source.Counters().reads >= 2; }, 30000));
            source.Unplug();
            ASSERT_TRUE(pagetest::WaitForLog(p, "Source drive unplugged", 30000));
            mwtest::Pump(300);
            source.Replug();
        });
        EXPECT_EQ(events, kSourceUnplugged);
    }
    EXPECT_EQ(mwtest::DescribeMismatch(content, mwtest::ReadAll(image, kSourceBytes), 512), "");
}

TEST_F(ProgressUnplugRealDiskTest, AnImageFileFollowsItsFileSystemToItsNewMountPointUntruncated)
{
    MW_REQUIRE_LOOP_DEVICES();
    const mwtest::Bytes content = mwtest::Pattern(kSourceBytes, 52);
    mwtest::LoopDevice source(content);
    mwtest::LoopDevice imageDisk(64 << 20);
    mwtest::MountedExt4 fs(imageDisk);
    const PHYSIACALMEDIA sourceRecord = InventoryRecord(source.DriveNumber(), kJobCreateImage);
    const PHYSIACALMEDIA imageRecord = ImageRecord(imageDisk, fs.Path() + "/disk.hvim");
    m_options.enumerateDrives = ListOnly({&sourceRecord, &imageRecord});
    PullableImageIo io(kSourceBytes / 2);
    m_options.deviceIo = &io;
    std::string imageAtEnd;
    {
        Page page(sourceRecord, &imageRecord, DriveList{}, nullptr, m_options);
        ASSERT_FALSE(page.IsJobRefused());
        const auto events = Run(page, [&](Page& p) {
            ASSERT_TRUE(pagetest::WaitForLog(p, "Destination drive unplugged", 30000));
            // The desktop mounts the stick again somewhere else.
            fs.MountAt("elsewhere");
        });
        EXPECT_EQ(events, kDestinationUnplugged);
        imageAtEnd = page.DestinationRecord().ImagePath;
    }
    EXPECT_EQ(imageAtEnd, imageDisk.Folder() + "/elsewhere/disk.hvim");
    EXPECT_EQ(io.Modes(), (std::vector<platform::ImageOpen>{platform::ImageOpen::CreateAlways,
                                                            platform::ImageOpen::OpenExisting}));
    EXPECT_EQ(mwtest::DescribeMismatch(content, mwtest::ReadAll(imageAtEnd, kSourceBytes), 512), "");
}

// The destination of a clone goes (its requests answer "gone" and the scans no longer list its
// device) and comes back as another loop device over the same disk, announced by the system:
// the copy goes on there at the sector where the write failed.
TEST_F(ProgressUnplugRealDiskTest, ADestinationBackUnderAnotherDriveNumberIsWrittenOn)
{
    MW_REQUIRE_FAULT_DISK();
    const mwtest::Bytes content = mwtest::Pattern(kSourceBytes, 53);
    mwtest::LoopDevice source(content);
    mwtest::FaultDisk destination(mwtest::Bytes(kSourceBytes, 0));
    std::unique_ptr<mwtest::LoopAttachment> back;
    const int gone = destination.DriveNumber();
    const PHYSIACALMEDIA sourceRecord = InventoryRecord(source.DriveNumber(), kJobClone);
    const PHYSIACALMEDIA destinationRecord = InventoryRecord(gone, kJobClone);
    // The scans list what the inventory lists of these disks (the same device id for every
    // loop device over one disk file): the source, and the destination until it is pulled and
    // again once it is back under its new number. Other tests' devices stay out of them, but
    // their hot-plug events make the page scan at any time, before the pull too.
    std::atomic<bool> pulled{false};
    m_options.watchDeviceChanges = true;
    m_options.enumerateDrives = [&](DriveList& drives) {
        drives.clear();
        drives.push_back(CopyDriveRecord(sourceRecord));
        if (!pulled || back) {
            drives.push_back(CopyDriveRecord(destinationRecord));
            if (back)
                drives.back()->DriveNumber = back->DriveNumber();
        }
        return 1;
    };
    int drivenOn = -1;
    {
        Page page(sourceRecord, &destinationRecord, DriveList{}, nullptr, m_options);
        ASSERT_FALSE(page.IsJobRefused());
        const auto events = Run(page, [&](Page& p) {
            ASSERT_TRUE(mwtest::WaitUntil([&] { return destination.Counters().writes >= 2; }, 30000));
            pulled = true;
            destination.Unplug();
            // Once the loss is taken (maybe with the unplugged-drive dialog already shown, in
            // whose modal loop this timer runs too), the disk comes back as another device.
            auto* plugBack = new QTimer(&p);
            QObject::connect(plugBack, &QTimer::timeout, &p, [&, plugBack] {
                if (!pagetest::LastLogIs(p, "Paused") || back)
                    return;
                plugBack->stop();
                destination.Replug();
                back = std::make_unique<mwtest::LoopAttachment>(destination.MountPoint() + "/disk",
                                                                mwtest::LoopOptions{.directIo = true});
            });
            plugBack->start(10);
        });
        EXPECT_EQ(events, kDestinationUnplugged);
        drivenOn = page.DestinationRecord().DriveNumber;
    }
    ASSERT_TRUE(back);
    EXPECT_EQ(drivenOn, back->DriveNumber());
    EXPECT_EQ(InventoryRecord(back->DriveNumber(), kJobClone).PnpDeviceId, destinationRecord.PnpDeviceId);
    back.reset();
    EXPECT_EQ(mwtest::DescribeMismatch(content, destination.BackingContent(), 512), "");
}

}  // namespace
