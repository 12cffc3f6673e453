// SPDX-License-Identifier: GPL-3.0-or-later
// Gallery shots of the progress page: a clone in the middle of its run, with bad sectors on
// the map and in the log, the speed line and the blinking current cell. The job runs for real
// on an in-memory pair of drives; the source holds the worker at the half-way sector while
// the page is grabbed.
#include "tools/gallery/Gallery.h"

#include "controls/DialogTemplate.h"
#include "job/ProgressControlDialog.h"
#include "platform/DeviceIo.h"
#include "platform/DrivePaths.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace {

constexpr uint32_t kSectorSize = 512;
// 8 << 20 is 8388608 bytes, small enough to keep both drives in memory.
constexpr uint64_t kDriveBytes = 8 << 20;
constexpr uint64_t kHoldSector = 9000;  // a little over half of the drive's 16384 sectors

// Holds the worker in a read until the grab has been taken.
struct ReadHold {
    // Guards both flags, which the worker and the page's thread share. Each flag goes from false
    // to true once and never back, so reads after the release pass without stopping.
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
};

// A view of one drive's bytes that owns nothing: the bytes, the bad sectors and the hold belong to
// others and must outlive it. A null hold means reads never wait, as on the destination.
class MemoryDrive final : public platform::IDevice {
public:
    MemoryDrive(std::vector<unsigned char>& bytes, const std::set<uint64_t>& badSectors, ReadHold* hold)
        : m_bytes(bytes), m_badSectors(badSectors), m_hold(hold)
    {
    }
    platform::IoStatus ReadAt(uint64_t offset, void* buffer, size_t length) override
    {
        // Stops the first read that reaches past byte 9000 * 512 = 4608000. A read of sectors 8872
        // to 8999 ends exactly there and passes; one of sectors 8960 to 9087 waits.
        if (m_hold && offset + length > kHoldSector * kSectorSize) {
            std::unique_lock lock(m_hold->mutex);
            m_hold->held = true;
            m_hold->changed.notify_all();
            // Waiting gives up the mutex, so the page's thread can look at held and set released.
            // The predicate covers spurious wake-ups and a release that came earlier.
            m_hold->changed.wait(lock, [this] { return m_hold->released; });
        }
        const uint64_t first = offset / kSectorSize;
        const uint64_t last = (offset + length - 1) / kSectorSize;
        // The two bounds differ exactly when a bad sector lies between first and last. With 1500
        // and 1503 bad, sectors 1501 to 1502 give 1503 twice and are read, while 1500 to 1502 give
        // 1500 and 1503 and fail. One bad sector fails the whole read and leaves the buffer
        // untouched.
        if (offset + length > m_bytes.size() || m_badSectors.lower_bound(first) != m_badSectors.upper_bound(last))
            return {platform::IoError::Failed, 5};
        std::memcpy(buffer, m_bytes.data() + offset, length);
        return {};
    }
    platform::IoStatus WriteAt(uint64_t offset, const void* buffer, size_t length) override
    {
        if (offset + length > m_bytes.size())
            return {platform::IoError::Failed, 5};
        std::memcpy(m_bytes.data() + offset, buffer, length);
        return {};
    }
    platform::IoStatus Flush() override { return {}; }
    platform::IoStatus GetGeometry(platform::DiskGeometry& geometry) override
    {
        geometry.bytesPerSector = kSectorSize;
        geometry.sectorsPerTrack = 63;
        geometry.tracksPerCylinder = 255;
        // Whole cylinders only: 8388608 / 8225280 gives 1, which covers 16065 of the 16384
        // sectors. The exact size comes from GetSize.
        geometry.cylinders = static_cast<int64_t>(m_bytes.size() / (kSectorSize * 63 * 255));
        return {};
    }
    platform::IoStatus GetSize(int64_t& bytes) override
    {
        bytes = static_cast<int64_t>(m_bytes.size());
        return {};
    }

private:
    std::vector<unsigned char>& m_bytes;
    const std::set<uint64_t>& m_badSectors;
    ReadHold* m_hold;
};

// Drives 1 (the source, with bad sectors) and 2 (the destination).
class MemoryDrives final : public platform::IDeviceIo {
public:
    explicit MemoryDrives(ReadHold& hold) : m_hold(hold)
    {
        m_drives[1].assign(kDriveBytes, 0x5A);
        m_drives[2].assign(kDriveBytes, 0);
        // All of them lie below the hold at sector 9000, so a job reading upwards has met each one
        // before it is stopped for the picture.
        m_bad = {700, 1500, 1503, 3100, 5200, 7777};
    }
    platform::OpenResult OpenForRead(const std::string& name) override { return Open(name); }
    platform::OpenResult OpenDriveForWrite(const std::string& name) override { return Open(name); }
    // The clone works on drives alone, so opening an image is refused.
    platform::OpenResult OpenImageForWrite(const std::string&, platform::ImageOpen) override
    {
        return {nullptr, {platform::IoError::NotFound, 2}};
    }
    std::string ErrorText(int code) override { return "error " + std::to_string(code); }

private:
    platform::OpenResult Open(const std::string& name)
    {
        const std::optional<int> number = platform::ParseDrivePath(name);
        // The count check comes before the indexing below, which would otherwise add an empty
        // drive for an unknown number.
        if (!number || !m_drives.count(*number))
            return {nullptr, {platform::IoError::NotFound, 2}};
        // Only the source gets bad sectors and the hold. Every open of a drive refers to the same
        // bytes, so data written through one device is seen by the next.
        const bool source = *number == 1;
        return {std::make_unique<MemoryDrive>(m_drives[*number], source ? m_bad : m_none, source ? &m_hold : nullptr),
                {}};
    }

    ReadHold& m_hold;
    std::map<int, std::vector<unsigned char>> m_drives;
    std::set<uint64_t> m_bad;
    // A member and not a temporary, because the destination's device keeps a reference to it.
    const std::set<uint64_t> m_none;
};

// The sizes come from the same constants as the memory behind the drives, so the record and the
// device agree: 8388608 bytes and 16384 sectors.
PHYSIACALMEDIA DriveRecord(int number, const char* model)
{
    PHYSIACALMEDIA record;
    record.DriveName = "\\\\.\\PHYSICALDRIVE" + std::to_string(number);
    record.Model = model;
    record.Size = std::to_string(kDriveBytes);
    record.TotalSectors = std::to_string(kDriveBytes / kSectorSize);
    record.BytesPerSector = std::to_string(kSectorSize);
    record.DriveNumber = number;
    record.JobMode = kJobClone;
    return record;
}

QImage RenderRunningClone()
{
    // Hold and drives are declared before the page and so destroyed after it, which keeps them
    // valid for as long as the page exists.
    ReadHold hold;
    MemoryDrives drives(hold);
    QTemporaryDir logFolder;
    ProgressPageOptions options;
    options.watchDeviceChanges = false;
    options.deviceIo = &drives;
    options.logFolder = logFolder.path().toStdString();
    // One progress report every 40 ms of the page's clock: a steady 0.8 MB/s.
    auto reports = std::make_shared<int>(0);
    // Time moves by calls and not by the real clock: the first call gives 0 ms, the next 40 and
    // 80. The counter is shared, so copies of the function continue the same count.
    options.clock = [reports] {
        return CJobSpeedMeter::Clock::time_point{} + std::chrono::milliseconds(40 * (*reports)++);
    };

    const PHYSIACALMEDIA source = DriveRecord(1, "Source disk");
    const PHYSIACALMEDIA destination = DriveRecord(2, "Destination disk");
    CProgressControlDialog page(source, &destination, DriveList{}, nullptr, options);

    QImage picture;
    QElapsedTimer waited;
    waited.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &page, [&] {
        bool held = false;
        {
            // Locked only to copy the flag; the mutex is free again while events are processed and
            // the page is grabbed.
            std::lock_guard lock(hold.mutex);
            held = hold.held;
        }
        // Waits for the worker to reach the hold. After 10 seconds the page is grabbed in whatever
        // state it has.
        if (!held && waited.elapsed() < 10000)
            return;
        // Stopped before events are processed below, or the timer could enter this callback again.
        poll.stop();
        // Let the last notifications and a blink step show, then take the picture.
        for (int i = 0; i < 20; ++i) {
            QApplication::processEvents();
            QThread::msleep(5);
        }
        // Taken while the worker still waits in its read, so the job cannot move on during the
        // grab.
        picture = page.grab().toImage();
        {
            // The worker must be let go before the page is ended, or it would stay blocked inside
            // ReadAt.
            std::lock_guard lock(hold.mutex);
            hold.released = true;
        }
        hold.changed.notify_all();
        page.EndDialog(controls::IDCANCEL);
    });
    poll.start(10);
    page.DoModal();
    {
        // Repeats the release for the case that the page closed before the timer's callback got
        // that far; a worker still waiting is freed before the page and the drives are destroyed.
        // After a normal run it changes nothing.
        std::lock_guard lock(hold.mutex);
        hold.released = true;
    }
    hold.changed.notify_all();
    return picture;
}

}  // namespace

std::vector<GalleryShot> ProgressGalleryShots()
{
    return {{QStringLiteral("progress-page-clone-bad-sectors"), RenderRunningClone}};
}
