// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/devicedouble/FakeDeviceIo.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/DrivePaths.h"

namespace devicedouble {
namespace {

using platform::IoError;
using platform::IoStatus;

// Pairs an error kind with the number reported beside it. The two are passed separately because
// one kind goes with several numbers: Failed is reported with kCodeIo here and with kCodeReadOnly
// for a write through a read-only handle.
IoStatus Failure(IoError error, int code)
{
    return IoStatus{error, code};
}

// Gives injected transfer errors their number, since FailReads and FailWrites take only the kind.
// Any kind other than NotFound and DeviceGone, including Failed, gets kCodeIo.
int CodeFor(IoError error)
{
    switch (error) {
    case IoError::NotFound:
        return kCodeNotFound;
    case IoError::DeviceGone:
        return kCodeDeviceGone;
    default:
        return kCodeIo;
    }
}

// Builds the map key for a drive, so drive 3 is stored under "PHYSICALDRIVE3". AddDrive and Drive
// both go through here, and the device name minus its prefix has to match this spelling for the
// opens to find the drive.
std::string DriveKey(int driveNumber)
{
    return std::string(platform::kPhysicalDriveName) + std::to_string(driveNumber);
}

// One open handle of a fake disk.
class FakeHandle final : public platform::IDevice {
public:
    // The generation is read through m_disk, not the parameter, which has been moved from by then.
    // This relies on m_disk being declared before m_generation, as members are initialised in
    // declaration order.
    FakeHandle(std::shared_ptr<FakeDisk> disk, bool writable)
        : m_disk(std::move(disk)), m_generation(m_disk->Generation()), m_writable(writable)
    {
        m_disk->HandleOpened();
    }
    ~FakeHandle() override { m_disk->HandleClosed(); }

    IoStatus ReadAt(uint64_t offset, void* buffer, size_t length) override
    {
        return m_disk->Read(m_generation, offset, buffer, length);
    }
    IoStatus WriteAt(uint64_t offset, const void* buffer, size_t length) override
    {
        // A refused write ends here without reaching the disk: it is not logged, the hook does not
        // run and no counted fault is used up.
        if (!m_writable)
            return Failure(IoError::Failed, kCodeReadOnly);
        return m_disk->Write(m_generation, offset, buffer, length);
    }
    IoStatus Flush() override { return m_disk->Flush(m_generation); }
    IoStatus GetGeometry(platform::DiskGeometry& geometry) override
    {
        return m_disk->Geometry(m_generation, geometry);
    }
    IoStatus GetSize(int64_t& bytes) override { return m_disk->Size(m_generation, bytes); }
    TransferShape PreferredTransfers() const override
    {
        return {m_disk->PreferredRequestBytes(), m_disk->PreferredRequestsInFlight()};
    }
    IoStatus SetLength(uint64_t bytes) override
    {
        if (!m_writable)
            return Failure(IoError::Failed, kCodeReadOnly);
        return m_disk->SetLength(m_generation, bytes);
    }
    // Only image files can be watched; a drive yields null. The check counter lives in the disk,
    // so watches taken from different handles advance the same count.
    std::unique_ptr<IFileSystemWatch> WatchFileSystem() override
    {
        if (!m_disk->IsImage())
            return nullptr;
        class Watch final : public IFileSystemWatch {
        public:
            explicit Watch(std::shared_ptr<FakeDisk> disk) : m_file(std::move(disk)) {}
            IoStatus Check() override { return m_file->CheckFileSystem(); }

        private:
            // The watch shares ownership of the disk, so it can outlive the handle that made it.
            std::shared_ptr<FakeDisk> m_file;
        };
        return std::make_unique<Watch>(m_disk);
    }

private:
    std::shared_ptr<FakeDisk> m_disk;
    // The disk's generation when this handle was opened. It is passed with each transfer, flush
    // and query, and the disk compares it with its own to recognise a handle from before an
    // unplug.
    uint64_t m_generation;
    bool m_writable;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// FakeDisk

FakeDisk::FakeDisk(std::string key, int driveNumber, uint64_t sizeBytes, uint32_t sectorSize)
    : m_key(std::move(key)), m_driveNumber(driveNumber), m_sectorSize(sectorSize), m_bytes(sizeBytes, 0)
{
}

uint64_t FakeDisk::SizeBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_bytes.size();
}

std::vector<uint8_t> FakeDisk::Contents() const
{
    std::lock_guard lock(m_mutex);
    return m_bytes;
}

// Replaces the visible bytes and thereby the size. The durable copy is left alone, so with the
// write-back cache on, these contents are lost at an unplug unless a flush comes first.
void FakeDisk::SetContents(std::vector<uint8_t> bytes)
{
    std::lock_guard lock(m_mutex);
    m_bytes = std::move(bytes);
}

// Steps a linear congruential generator once per byte and keeps bits 16 to 23 of its state, as the
// lowest bits of such a generator repeat quickly. The same seed and size give the same bytes. With
// seed 0 the state starts at 1, becomes 1103527590 (16838 after the shift), and the first byte is
// 198.
void FakeDisk::FillPattern(uint32_t seed)
{
    std::lock_guard lock(m_mutex);
    uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : m_bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16);
    }
}

// Returns an empty vector for a sector past the end and a short one for a partial last sector:
// with 700 bytes and 512-byte sectors, sector 1 has 188 bytes.
std::vector<uint8_t> FakeDisk::Sector(uint64_t sector) const
{
    std::lock_guard lock(m_mutex);
    const uint64_t start = sector * m_sectorSize;
    if (start >= m_bytes.size())
        return {};
    const uint64_t end = std::min<uint64_t>(start + m_sectorSize, m_bytes.size());
    return {m_bytes.begin() + static_cast<ptrdiff_t>(start), m_bytes.begin() + static_cast<ptrdiff_t>(end)};
}

// Setting the same sector again replaces its remaining count. A count of 0 leaves an entry that no
// longer fails anything.
void FakeDisk::SetBadSector(uint64_t sector, int failingReads)
{
    std::lock_guard lock(m_mutex);
    m_badSectors[sector] = CountedFault{failingReads};
}

void FakeDisk::SetFailingWriteSector(uint64_t sector, int failingWrites)
{
    std::lock_guard lock(m_mutex);
    m_failingWriteSectors[sector] = CountedFault{failingWrites};
}

// Holds one pending error per direction, so a second call replaces the first along with its count.
// A negative count never runs out, and IoError::None injects nothing.
void FakeDisk::FailReads(IoError error, int count)
{
    std::lock_guard lock(m_mutex);
    m_readErrors = Injected{error, count};
}

void FakeDisk::FailWrites(IoError error, int count)
{
    std::lock_guard lock(m_mutex);
    m_writeErrors = Injected{error, count};
}

void FakeDisk::SetFlushFails(bool fails)
{
    std::lock_guard lock(m_mutex);
    m_flushFails = fails;
}

void FakeDisk::FailFileSystemChecks(int first, int count)
{
    std::lock_guard lock(m_mutex);
    m_firstFailingCheck = first;
    m_failingChecks = count;
}

int FakeDisk::FileSystemChecks() const
{
    std::lock_guard lock(m_mutex);
    return m_fileSystemChecks;
}

// Counts the check before testing it, so the first one is number 1. With first 2 and count 3,
// checks 2, 3 and 4 fail and check 5 succeeds. The default count of 0 makes the window empty.
IoStatus FakeDisk::CheckFileSystem()
{
    std::lock_guard lock(m_mutex);
    const int check = ++m_fileSystemChecks;
    if (check >= m_firstFailingCheck && check < m_firstFailingCheck + m_failingChecks)
        return Failure(IoError::Failed, kCodeIo);
    return IoStatus::Success();
}

void FakeDisk::SetGeometryFails(bool fails)
{
    std::lock_guard lock(m_mutex);
    m_geometryFails = fails;
}

void FakeDisk::SetOpenFailure(IoError error, int code, OpenScope scope)
{
    std::lock_guard lock(m_mutex);
    m_openFailure = Failure(error, code);
    m_openFailureScope = scope;
}

// The scope can stay as it was, because CheckOpen returns success for either scope once the stored
// status is success.
void FakeDisk::ClearOpenFailure()
{
    std::lock_guard lock(m_mutex);
    m_openFailure = IoStatus::Success();
}

// Takes the present contents as durable at the moment of the switch, so bytes put in place before
// this call survive an unplug. Without this copy the first unplug would restore an outdated or
// empty durable state.
void FakeDisk::SetWriteBackCache(bool cached)
{
    std::lock_guard lock(m_mutex);
    m_writeBackCache = cached;
    m_durableBytes = m_bytes;
}

void FakeDisk::SetLossToldOnce(bool once)
{
    std::lock_guard lock(m_mutex);
    m_lossToldOnce = once;
}

void FakeDisk::Unplug()
{
    std::lock_guard lock(m_mutex);
    UnplugLocked();
}

// Expects m_mutex to be held, so that a transfer or flush can unplug the disk in the middle of its
// own locked section. A second unplug without a replug changes nothing, which keeps the generation
// at one step per unplug.
void FakeDisk::UnplugLocked()
{
    if (m_plugged) {
        m_plugged = false;
        ++m_generation;
        // Restores the size too: an image extended since the last flush shrinks back to its
        // durable length.
        if (m_writeBackCache)
            m_bytes = m_durableBytes;
    }
}

// Leaves the generation as the unplug set it. A handle opened at generation 0 stays dead after an
// unplug moves it to 1, while handles opened after the replug take 1 and work.
void FakeDisk::Replug()
{
    std::lock_guard lock(m_mutex);
    m_plugged = true;
}

bool FakeDisk::IsPlugged() const
{
    std::lock_guard lock(m_mutex);
    return m_plugged;
}

// Triggers add up: each call stores one more, even for the same sector, and each is used once.
void FakeDisk::UnplugOnRead(uint64_t sector)
{
    std::lock_guard lock(m_mutex);
    m_unplugOnRead.push_back(sector);
}

void FakeDisk::UnplugOnWrite(uint64_t sector)
{
    std::lock_guard lock(m_mutex);
    m_unplugOnWrite.push_back(sector);
}

void FakeDisk::UnplugOnFlush()
{
    std::lock_guard lock(m_mutex);
    m_unplugOnFlush = true;
}

void FakeDisk::SetBeforeIo(std::function<void(const IoCall&)> hook)
{
    std::lock_guard lock(m_mutex);
    m_beforeIo = std::move(hook);
}

// Tests two half-open ranges for overlap, so ranges that only touch do not count. A transfer at
// offset 512 of 1024 bytes covers 512-byte sectors 1 and 2 but not 3, which starts at 1536 where
// the transfer ends.
bool FakeDisk::Covers(uint64_t offset, size_t length, uint64_t sectorStart, uint64_t sectorSize)
{
    return offset < sectorStart + sectorSize && sectorStart < offset + length;
}

// Works from the call log, so failed attempts count as well. A read of eight sectors counts once
// for each of the eight when asked about them one by one.
int FakeDisk::ReadsCovering(uint64_t sector) const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count_if(m_calls.begin(), m_calls.end(), [&](const IoCall& call) {
        return call.kind == IoKind::Read && Covers(call.offset, call.length, sector * m_sectorSize, m_sectorSize);
    }));
}

int FakeDisk::WritesCovering(uint64_t sector) const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count_if(m_calls.begin(), m_calls.end(), [&](const IoCall& call) {
        return call.kind == IoKind::Write && Covers(call.offset, call.length, sector * m_sectorSize, m_sectorSize);
    }));
}

// Offset and length must both match exactly, which tells a retry of one sector apart from a block
// read that merely includes it.
int FakeDisk::SingleSectorReads(uint64_t sector) const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count_if(m_calls.begin(), m_calls.end(), [&](const IoCall& call) {
        return call.kind == IoKind::Read && call.offset == sector * m_sectorSize && call.length == m_sectorSize;
    }));
}

int FakeDisk::SingleSectorWrites(uint64_t sector) const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count_if(m_calls.begin(), m_calls.end(), [&](const IoCall& call) {
        return call.kind == IoKind::Write && call.offset == sector * m_sectorSize && call.length == m_sectorSize;
    }));
}

std::vector<IoCall> FakeDisk::Calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

size_t FakeDisk::CountCalls(IoKind kind) const
{
    std::lock_guard lock(m_mutex);
    return static_cast<size_t>(
        std::count_if(m_calls.begin(), m_calls.end(), [&](const IoCall& call) { return call.kind == kind; }));
}

int FakeDisk::OpenHandles() const
{
    std::lock_guard lock(m_mutex);
    return m_openHandles;
}

// Being unplugged outranks a set open failure, so such an open gives NotFound whatever was
// injected. With no failure set, m_openFailure holds success and is returned as it is.
IoStatus FakeDisk::CheckOpen(bool writable) const
{
    std::lock_guard lock(m_mutex);
    if (!m_plugged)
        return Failure(IoError::NotFound, kCodeNotFound);
    if (m_openFailureScope == OpenScope::WriteOpens && !writable)
        return IoStatus::Success();
    return m_openFailure;
}

uint64_t FakeDisk::Generation() const
{
    std::lock_guard lock(m_mutex);
    return m_generation;
}

// Clears the durable copy too, so the old contents do not come back at an unplug. The generation
// is unchanged and open handles stay usable.
void FakeDisk::Truncate()
{
    std::lock_guard lock(m_mutex);
    m_bytes.clear();
    m_durableBytes.clear();
}

void FakeDisk::HandleOpened()
{
    std::lock_guard lock(m_mutex);
    ++m_openHandles;
}

void FakeDisk::HandleClosed()
{
    std::lock_guard lock(m_mutex);
    --m_openHandles;
}

// Needs m_mutex held. Both tests are required: the flag catches use while unplugged, and the
// generation catches old handles after a replug.
bool FakeDisk::Stale(uint64_t generation) const
{
    return !m_plugged || generation != m_generation;
}

// Walks the faults between sectors first and last, both included, and uses up one failure of each
// that is still active, not just the first found. With sector 5 at 2 and sector 6 at 1, a read of
// sectors 4 to 7 fails and leaves 1 and 0; the next such read fails because of sector 5 alone.
// Negative counts are never lowered.
bool FakeDisk::Consume(std::map<uint64_t, CountedFault>& faults, uint64_t first, uint64_t last)
{
    bool failed = false;
    for (auto it = faults.lower_bound(first); it != faults.end() && it->first <= last; ++it) {
        if (it->second.remaining == 0)
            continue;
        failed = true;
        if (it->second.remaining > 0)
            --it->second.remaining;
    }
    return failed;
}

// Appends to the log and hands the status back, so a caller can log and return in one statement.
// Callers hold m_mutex, which keeps the log in the order the calls were decided.
IoStatus FakeDisk::Log(IoKind kind, uint64_t offset, size_t length, IoStatus status)
{
    m_calls.push_back(IoCall{kind, offset, length, status.error});
    return status;
}

// Wraps TransferNow with the pairing for out-of-order completions. Reads and writes are numbered
// separately, and short requests take no number. Pairing state has its own mutex, released before
// the transfer runs, so a waiting request never blocks its partner.
IoStatus FakeDisk::Transfer(IoKind kind, uint64_t generation, uint64_t offset, void* readInto,
                            const void* writeFrom, size_t length)
{
    const int side = kind == IoKind::Read ? 0 : 1;
    ReorderSide& reorder = m_reorder[side];
    std::optional<uint64_t> number;
    {
        std::unique_lock lock(m_reorderMutex);
        if (m_reorderMinLength != 0 && length >= m_reorderMinLength) {
            number = reorder.arrived++;
            reorder.offsets[*number] = offset;
            m_reorderChanged.notify_all();
            // Flipping the lowest bit finds the partner: 0 pairs with 1, 2 with 3. The wait also
            // ends if the partner has already finished, which happens when it timed out alone
            // before this request came.
            const uint64_t partner = *number ^ 1;
            m_reorderChanged.wait_for(lock, kReorderWait, [&] {
                return reorder.offsets.count(partner) != 0 || reorder.ended.count(partner) != 0;
            });
            // Only the request with the lower offset waits a second time. With offsets 0 and 4096,
            // the one at 0 waits until the one at 4096 has ended; with equal offsets neither
            // waits. Each of the two waits is bounded by kReorderWait, so a missing or stuck
            // partner delays a request but cannot hang it.
            const auto other = reorder.offsets.find(partner);
            if (other != reorder.offsets.end() && other->second > offset)
                m_reorderChanged.wait_for(lock, kReorderWait, [&] { return reorder.ended.count(partner) != 0; });
        }
    }
    const IoStatus status = TransferNow(kind, generation, offset, readInto, writeFrom, length);
    if (number) {
        {
            std::lock_guard lock(m_reorderMutex);
            const uint64_t partner = *number ^ 1;
            reorder.ended.insert(*number);
            // Entries are dropped only when both of a pair have ended. Removing one earlier would
            // hide it from a partner that is still waiting or has yet to arrive.
            if (reorder.ended.count(partner) != 0) {
                for (uint64_t done : {*number, partner}) {
                    reorder.offsets.erase(done);
                    reorder.ended.erase(done);
                }
            }
        }
        m_reorderChanged.notify_all();
    }
    return status;
}

// Decides and performs one transfer under the disk's lock. The order of the checks sets which
// fault wins, and each exit after the hook is logged. Bytes are copied only after all checks have
// passed, so a failed transfer changes neither the caller's buffer nor, unless it unplugs the
// disk, the contents.
IoStatus FakeDisk::TransferNow(IoKind kind, uint64_t generation, uint64_t offset, void* readInto,
                               const void* writeFrom, size_t length)
{
    // The hook is copied under the lock and called outside it, because m_mutex is not recursive
    // and a hook that calls Unplug or SetBadSector would otherwise deadlock. As the checks come
    // afterwards, what the hook changes already applies to this transfer.
    std::function<void(const IoCall&)> hook;
    {
        std::lock_guard lock(m_mutex);
        hook = m_beforeIo;
    }
    if (hook)
        hook(IoCall{kind, offset, length, IoError::None});

    std::lock_guard lock(m_mutex);
    const bool read = kind == IoKind::Read;
    if (Stale(generation))
        return Log(kind, offset, length, Failure(IoError::DeviceGone, kCodeDeviceGone));

    auto& triggers = read ? m_unplugOnRead : m_unplugOnWrite;
    const auto trigger = std::find_if(triggers.begin(), triggers.end(), [&](uint64_t sector) {
        return Covers(offset, length, sector * m_sectorSize, m_sectorSize);
    });
    if (trigger != triggers.end()) {
        // Removes only the trigger that fired; others in the range wait for a later transfer. It
        // goes before the unplug so that it does not fire again after a replug.
        triggers.erase(trigger);
        UnplugLocked();
        return Log(kind, offset, length, Failure(IoError::DeviceGone, kCodeDeviceGone));
    }

    Injected& injected = read ? m_readErrors : m_writeErrors;
    // Comes before the range check, so even a transfer past the end uses up one injected error.
    if (injected.remaining != 0 && injected.error != IoError::None) {
        if (injected.remaining > 0)
            --injected.remaining;
        return Log(kind, offset, length, Failure(injected.error, CodeFor(injected.error)));
    }

    const uint64_t end = offset + length;
    const bool growable = IsImage() && !read;
    // An empty transfer counts as a failure, which also keeps the end - 1 below from reaching into
    // the sector before the transfer.
    if (length == 0 || (end > m_bytes.size() && !growable))
        return Log(kind, offset, length, Failure(IoError::Failed, kCodeIo));

    const uint64_t first = offset / m_sectorSize;
    // The last sector is taken from the last byte, not from the end: offset 1024 with 1024 bytes
    // and 512-byte sectors gives 2 to 3, where end / 512 would wrongly include sector 4.
    const uint64_t last = (end - 1) / m_sectorSize;
    if (Consume(read ? m_badSectors : m_failingWriteSectors, first, last))
        return Log(kind, offset, length, Failure(IoError::Failed, kCodeIo));

    if (read) {
        std::memcpy(readInto, m_bytes.data() + offset, length);
    } else {
        // A write that starts beyond the end of an image leaves a gap, which reads as zeros.
        if (end > m_bytes.size())
            m_bytes.resize(end, 0);
        std::memcpy(m_bytes.data() + offset, writeFrom, length);
    }
    return Log(kind, offset, length, IoStatus::Success());
}

IoStatus FakeDisk::Read(uint64_t generation, uint64_t offset, void* buffer, size_t length)
{
    return Transfer(IoKind::Read, generation, offset, buffer, nullptr, length);
}

IoStatus FakeDisk::Write(uint64_t generation, uint64_t offset, const void* buffer, size_t length)
{
    return Transfer(IoKind::Write, generation, offset, nullptr, buffer, length);
}

// Success on a live handle is what makes cached writes durable; a failed flush leaves the durable
// copy at its earlier state.
IoStatus FakeDisk::Flush(uint64_t generation)
{
    std::lock_guard lock(m_mutex);
    if (Stale(generation)) {
        // The insert both asks and records: it succeeds for the first stale flush, which reports
        // the loss, and fails afterwards, which turns later flushes into successes. The record is
        // kept by generation, so handles opened in the same generation share it.
        if (m_lossToldOnce && !m_lossTold.insert(generation).second)
            return Log(IoKind::Flush, 0, 0, IoStatus::Success());
        return Log(IoKind::Flush, 0, 0, Failure(IoError::DeviceGone, kCodeDeviceGone));
    }
    // Reads and clears the trigger in one step. A stale flush returns before this point and leaves
    // the trigger set.
    if (std::exchange(m_unplugOnFlush, false)) {
        UnplugLocked();
        // This flush already reports the loss, so it is recorded under the handle's old
        // generation; with SetLossToldOnce on, the next flush of that handle then succeeds.
        m_lossTold.insert(generation);
        return Log(IoKind::Flush, 0, 0, Failure(IoError::DeviceGone, kCodeDeviceGone));
    }
    if (m_flushFails)
        return Log(IoKind::Flush, 0, 0, Failure(IoError::Failed, kCodeIo));
    if (m_writeBackCache)
        m_durableBytes = m_bytes;
    return Log(IoKind::Flush, 0, 0, IoStatus::Success());
}

IoStatus FakeDisk::Geometry(uint64_t generation, platform::DiskGeometry& geometry)
{
    std::lock_guard lock(m_mutex);
    if (Stale(generation))
        return Log(IoKind::Geometry, 0, 0, Failure(IoError::DeviceGone, kCodeDeviceGone));
    if (m_geometryFails)
        return Log(IoKind::Geometry, 0, 0, Failure(IoError::Failed, kCodeIo));
    constexpr uint32_t kTracks = 255;
    constexpr uint32_t kSectorsPerTrack = 63;
    constexpr uint32_t kFixedMedia = 12;
    geometry.bytesPerSector = m_sectorSize;
    geometry.tracksPerCylinder = kTracks;
    geometry.sectorsPerTrack = kSectorsPerTrack;
    geometry.mediaType = kFixedMedia;
    // Rounds down to whole cylinders. With 512-byte sectors a cylinder is 255 * 63 * 512 = 8225280
    // bytes, so a 10 MiB disk reports 1 and a smaller one than a cylinder reports 0. The exact
    // size comes from Size.
    geometry.cylinders = static_cast<int64_t>(m_bytes.size() / (uint64_t{kTracks} * kSectorsPerTrack * m_sectorSize));
    return Log(IoKind::Geometry, 0, 0, IoStatus::Success());
}

IoStatus FakeDisk::Size(uint64_t generation, int64_t& bytes)
{
    std::lock_guard lock(m_mutex);
    if (Stale(generation))
        return Log(IoKind::Size, 0, 0, Failure(IoError::DeviceGone, kCodeDeviceGone));
    bytes = static_cast<int64_t>(m_bytes.size());
    return Log(IoKind::Size, 0, 0, IoStatus::Success());
}

// Bad sectors and injected write errors do not apply here. With the write-back cache on, the new
// length is lost at an unplug like any other unflushed change.
IoStatus FakeDisk::SetLength(uint64_t generation, uint64_t bytes)
{
    std::lock_guard lock(m_mutex);
    if (Stale(generation))
        return Log(IoKind::SetLength, bytes, 0, Failure(IoError::DeviceGone, kCodeDeviceGone));
    if (!IsImage())
        return Log(IoKind::SetLength, bytes, 0, Failure(IoError::Failed, kCodeIo));
    m_bytes.resize(bytes, 0);
    return Log(IoKind::SetLength, bytes, 0, IoStatus::Success());
}

void FakeDisk::SetPreferredRequestBytes(size_t bytes)
{
    std::lock_guard lock(m_mutex);
    m_preferredRequestBytes = bytes;
}

size_t FakeDisk::PreferredRequestBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_preferredRequestBytes;
}

void FakeDisk::SetPreferredRequestsInFlight(unsigned count)
{
    std::lock_guard lock(m_mutex);
    m_preferredRequestsInFlight = count;
}

unsigned FakeDisk::PreferredRequestsInFlight() const
{
    std::lock_guard lock(m_mutex);
    return m_preferredRequestsInFlight;
}

void FakeDisk::SetOutOfOrderCompletions(size_t minLength)
{
    {
        std::lock_guard lock(m_reorderMutex);
        m_reorderMinLength = minLength;
    }
    m_reorderChanged.notify_all();
}

// ---------------------------------------------------------------------------------------
// FakeDeviceIo

FakeDisk& FakeDeviceIo::AddDrive(int driveNumber, uint64_t sizeBytes, uint32_t sectorSize)
{
    auto disk = std::make_shared<FakeDisk>(DriveKey(driveNumber), driveNumber, sizeBytes, sectorSize);
    std::lock_guard lock(m_mutex);
    m_disks[disk->Key()] = disk;
    return *disk;
}

FakeDisk& FakeDeviceIo::AddImage(const std::string& path, uint64_t sizeBytes, uint32_t sectorSize)
{
    // The drive number of -1 is what marks the disk as an image, and so lets it grow, change
    // length and be watched.
    auto disk = std::make_shared<FakeDisk>(path, -1, sizeBytes, sectorSize);
    std::lock_guard lock(m_mutex);
    m_disks[path] = disk;
    return *disk;
}

FakeDisk* FakeDeviceIo::Drive(int driveNumber)
{
    return Find(DriveKey(driveNumber)).get();
}

// Drives and images share one map, so the kind is checked to avoid handing out a drive under its
// key.
FakeDisk* FakeDeviceIo::Image(const std::string& path)
{
    auto disk = Find(path);
    return disk && disk->IsImage() ? disk.get() : nullptr;
}

void FakeDeviceIo::SetErrorText(int code, std::string text)
{
    std::lock_guard lock(m_mutex);
    m_errorTexts[code] = std::move(text);
}

std::vector<OpenCall> FakeDeviceIo::Opens() const
{
    std::lock_guard lock(m_mutex);
    return m_opens;
}

// Takes m_mutex itself, so callers must not hold it. The returned shared pointer keeps the disk
// alive even if its key is given to another disk meanwhile.
std::shared_ptr<FakeDisk> FakeDeviceIo::Find(const std::string& key) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_disks.find(key);
    return it == m_disks.end() ? nullptr : it->second;
}

// A null disk is how the callers say that a name matched nothing; it becomes NotFound here, and
// they can still record the attempt.
platform::OpenResult FakeDeviceIo::Open(const std::shared_ptr<FakeDisk>& disk, bool writable)
{
    if (!disk)
        return {nullptr, Failure(IoError::NotFound, kCodeNotFound)};
    const IoStatus status = disk->CheckOpen(writable);
    if (!status.ok())
        return {nullptr, status};
    return {std::make_unique<FakeHandle>(disk, writable), IoStatus::Success()};
}

// Derives ok from whether a device came back, so failed opens are listed too.
platform::OpenResult FakeDeviceIo::Record(OpenCall call, platform::OpenResult result)
{
    call.ok = result.device != nullptr;
    std::lock_guard lock(m_mutex);
    m_opens.push_back(std::move(call));
    return result;
}

// A name without the device prefix leaves the disk null, so it fails with NotFound rather than
// being looked up as it stands. The log keeps the full name with its prefix.
platform::OpenResult FakeDeviceIo::OpenForRead(const std::string& name)
{
    std::shared_ptr<FakeDisk> disk;
    std::string_view rest = name;
    if (rest.starts_with(platform::kDevicePrefix)) {
        rest.remove_prefix(platform::kDevicePrefix.size());
        disk = Find(std::string(rest));
    }
    return Record(OpenCall{OpenKind::ForRead, name}, Open(disk, false));
}

platform::OpenResult FakeDeviceIo::OpenDriveForWrite(const std::string& name)
{
    std::shared_ptr<FakeDisk> disk;
    std::string_view rest = name;
    if (rest.starts_with(platform::kDevicePrefix)) {
        rest.remove_prefix(platform::kDevicePrefix.size());
        disk = Find(std::string(rest));
        // An image reached through the device prefix can only be read; dropping it here makes the
        // write open fail with NotFound.
        if (disk && disk->IsImage())
            disk.reset();
    }
    return Record(OpenCall{OpenKind::DriveForWrite, name}, Open(disk, true));
}

// CreateAlways makes a missing image, empty and with 512-byte sectors, and empties an existing
// one. In other modes a missing image fails with NotFound. A path that names a drive fails with
// Failed in every mode.
platform::OpenResult FakeDeviceIo::OpenImageForWrite(const std::string& name, platform::ImageOpen mode)
{
    OpenCall call{OpenKind::ImageForWrite, name, mode};
    std::string_view rest = name;
    if (!rest.starts_with(platform::kLongPathPrefix))
        return Record(call, {nullptr, Failure(IoError::NotFound, kCodeNotFound)});
    rest.remove_prefix(platform::kLongPathPrefix.size());
    const std::string path(rest);
    std::shared_ptr<FakeDisk> disk = Find(path);
    if (disk && !disk->IsImage())
        return Record(call, {nullptr, Failure(IoError::Failed, kCodeIo)});
    if (mode == platform::ImageOpen::CreateAlways && !disk) {
        AddImage(path);
        // Looked up again because AddImage returns a plain reference, while a handle needs shared
        // ownership.
        disk = Find(path);
    }
    platform::OpenResult result = Open(disk, true);
    // Emptied only once the open has succeeded, so an open that fails through SetOpenFailure or an
    // unplug leaves the old contents in place.
    if (result.device && mode == platform::ImageOpen::CreateAlways)
        disk->Truncate();
    return Record(call, std::move(result));
}

// Uses find rather than indexing, so a text set to "" is returned as set and asking about an
// unknown code adds no entry.
std::string FakeDeviceIo::ErrorText(int code)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_errorTexts.find(code);
    return it != m_errorTexts.end() ? it->second : "fake error " + std::to_string(code);
}

PHYSIACALMEDIA DriveRecord(const FakeDisk& drive)
{
    PHYSIACALMEDIA record;
    // The size is read once so that Size and TotalSectors describe the same moment. The sector
    // count rounds down: 10000 bytes in 512-byte sectors give 19.
    const uint64_t size = drive.SizeBytes();
    record.DriveName = "Drive #  " + std::to_string(drive.DriveNumber());
    record.Size = std::to_string(size);
    record.TotalSectors = std::to_string(size / drive.SectorSize());
    record.BytesPerSector = std::to_string(drive.SectorSize());
    record.DriveNumber = drive.DriveNumber();
    record.PnpDeviceId = "FAKE\\DISK&" + std::to_string(drive.DriveNumber());
    record.MediaType = "Fixed hard disk";
    record.Model = "Fake disk";
    return record;
}

}  // namespace devicedouble
