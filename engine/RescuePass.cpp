// SPDX-License-Identifier: GPL-3.0-or-later
// The copy loop's rescue parts: the map of a job kept in its file, the walk of a resumed job
// (what the last run copied is skipped, what it could not read is tried again at the end),
// and the verify pass that reads the destination back and compares it with the hashes of
// what was written.
//
// Verify reads through a handle opened for it alone (IDeviceIo::OpenForVerify: direct I/O,
// an image file's cached pages dropped), so what it compares is what the destination holds,
// not what the system still keeps of the writes. A block whose hash differs is looked at
// sector by sector against the source read once more: a sector that differs from its source,
// or whose source is unreadable and which does not hold a marker, is a verify error. When no
// sector of such a block can be blamed (the source changed since), its first sector is.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/CloneDiskCore.h"
#include "platform/DrivePaths.h"
#include "platform/MessageBox.h"
#include "platform/RegularFile.h"

namespace {

constexpr char kCaptionError[] = "Error";
constexpr char kTextMapSizeDiffers[] =
    "The map does not fit the source: it covers %1 bytes, the source has %2. It is the map of "
    "another drive or image.";
constexpr char kTextMapNotWritten[] = "The map file could not be written: ";
constexpr char kTextSourceDiffers[] =
    "The source does not hold the bytes the map was made from (bytes %1 to %2 differ from the map's "
    "fingerprint): it is another drive or image, or it changed since. The resume is refused.";
constexpr char kTextDestinationDiffers[] =
    "The destination does not hold the bytes the map says were copied (bytes %1 to %2 differ from the "
    "map's fingerprint): it is the image or drive of another job. The resume is refused.";
constexpr char kTextBothDiffer[] =
    "Neither the source nor the destination holds the bytes the map was made from (bytes %1 to %2 differ "
    "from the map's fingerprint on both): the map is of another drive and another job. The resume is refused.";
constexpr char kTextSidesDiffer[] =
    "The source and the destination differ in bytes %1 to %2, which the map says were copied: the map "
    "is of another drive, or the destination of another job. The resume is refused.";
// Blocks read back with one request, and such requests in flight.
constexpr uint64_t kVerifyBlocksPerRead = 64;
constexpr unsigned kVerifyReadsInFlight = 2;

std::string Substitute(std::string text, uint64_t first, uint64_t second)
{
    text.replace(text.find("%1"), 2, std::to_string(first));
    text.replace(text.find("%2"), 2, std::to_string(second));
    return text;
}

bool HoldsMarker(const uint8_t* sector, uint32_t length)
{
    std::vector<uint8_t> copy(sector, sector + length);
    for (const SectorMarker marker : {SectorMarker::AfterRetries, SectorMarker::NoRetries}) {
        FillSectorMarker(copy.data(), length, marker);
        if (std::memcmp(copy.data(), sector, length) == 0)
            return true;
        copy.assign(sector, sector + length);
    }
    return false;
}

}  // namespace

// A sector that does not read back as written: logged, and no longer done in the map.
void CCloneDiskCore::ReportVerifyError(uint64_t sector)
{
    m_rescue.ReadBackWrong(sector);
    Notify(WM_VERIFY_ERROR, sector);
}

bool CCloneDiskCore::MapFitsSource()
{
    if (!m_rescueOptions.resumeFrom)
        return true;
    const uint64_t sourceBytes = SourceSizeBytes > 0 ? static_cast<uint64_t>(SourceSizeBytes) : 0;
    const uint64_t mapBytes = m_rescueOptions.resumeFrom->SizeBytes();
    if (mapBytes == sourceBytes)
        return true;
    platform::ShowMessage(kCaptionError, Substitute(kTextMapSizeDiffers, mapBytes, sourceBytes),
                          platform::MsgIcon::Error);
    return false;
}

namespace {

// A map without a fingerprint is checked on this many of its first finished bytes at most,
// a MiB at a time, until a MiB that is not blank on the destination.
constexpr uint64_t kUnfingerprintedCheckBytes = uint64_t{64} << 20;

bool IsBlank(const uint8_t* bytes, size_t length)
{
    return length == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, length - 1) == 0);
}

}  // namespace

// The bytes [first, end) (whole sectors) of the source against the destination (`expected`:
// the fingerprint's hash of them, if any). A source that does not read there whole (a dying
// drive) is compared sector by sector where it reads.
CCloneDiskCore::SidesCompared CCloneDiskCore::CompareSides(uint64_t first, uint64_t end, std::optional<uint64_t> expected)
{
    SidesCompared result;
    CAlignedBuffer fromSource;
    CAlignedBuffer fromDestination;
    if (!fromSource.Allocate(end - first) || !fromDestination.Allocate(end - first))
        return result;  // no memory for the check; the copy itself needs little
    const size_t length = end - first;
    if (JobMode != kJobSurfaceScan) {
        const bool read = m_destination && m_destination->ReadAt(first, fromDestination.data(), length).ok();
        result.destinationDiffers =
            !read || (expected && CRescueTracker::FingerprintOf(fromDestination.data(), length) != *expected);
        // Without a fingerprint there is nothing left to hold the source against.
        if (result.destinationDiffers && !expected)
            return result;
        result.blank = read && IsBlank(fromDestination.data(), length);
    } else if (!expected) {
        return result;  // nothing to hold a scan's source against
    }
    const std::shared_ptr<platform::IDevice> source = m_source.Get();
    if (source && source->ReadAt(first, fromSource.data(), length).ok()) {
        result.sourceDiffers = expected ? CRescueTracker::FingerprintOf(fromSource.data(), length) != *expected
                                        : std::memcmp(fromSource.data(), fromDestination.data(), length) != 0;
        return result;
    }
    for (uint64_t at = 0; at < length && JobMode != kJobSurfaceScan && !result.destinationDiffers; at += SectorSize) {
        if (source && source->ReadAt(first + at, fromSource.data() + at, SectorSize).ok() &&
            std::memcmp(fromSource.data() + at, fromDestination.data() + at, SectorSize) != 0) {
            result.sourceDiffers = true;
            break;
        }
    }
    return result;
}

// A resumed map must be of these bytes: its fingerprint is read again from the source and from
// the destination. A map without one (ddrescue's, or an older one of ours) has the source
// compared with the destination on its first finished bytes that are not blank.
bool CCloneDiskCore::ResumedBytesMatch()
{
    if (!m_rescueOptions.resumeFrom)
        return true;
    const auto fail = [this](const char* text, uint64_t first, uint64_t end) {
        platform::ShowMessage(kCaptionError, Substitute(text, first, end - 1), platform::MsgIcon::Error);
        return false;
    };
    if (const std::optional<MapFingerprint>& fingerprint = m_rescueOptions.resumeFingerprint) {
        if (fingerprint->pos % SectorSize != 0 || fingerprint->length % SectorSize != 0)
            return true;  // not one of ours: our fingerprints cover whole sectors
        const uint64_t end = fingerprint->pos + fingerprint->length;
        const SidesCompared compared = CompareSides(fingerprint->pos, end, fingerprint->hash);
        if (compared.destinationDiffers)
            return fail(compared.sourceDiffers ? kTextBothDiffer : kTextDestinationDiffers, fingerprint->pos, end);
        return !compared.sourceDiffers || fail(kTextSourceDiffers, fingerprint->pos, end);
    }
    const CRescueMap& map = *m_rescueOptions.resumeFrom;
    uint64_t checked = 0;
    for (std::optional<MapArea> area = map.NextWith(0, AreaStatus::Finished); area && checked < kUnfingerprintedCheckBytes;
         area = map.NextWith(area->pos + area->size, AreaStatus::Finished)) {
        uint64_t first = (area->pos + SectorSize - 1) / SectorSize * SectorSize;
        const uint64_t areaEnd = (area->pos + area->size) / SectorSize * SectorSize;
        while (first < areaEnd && checked < kUnfingerprintedCheckBytes) {
            const uint64_t end = std::min(areaEnd, first + CRescueTracker::kFingerprintBytes);
            const SidesCompared compared = CompareSides(first, end, std::nullopt);
            if (compared.destinationDiffers || compared.sourceDiffers)
                return fail(kTextSidesDiffer, first, end);
            if (!compared.blank)
                return true;
            checked += end - first;
            first = end;
        }
    }
    return true;
}

void CCloneDiskCore::SaveMap(AreaStatus position)
{
    if (!m_rescue.MapKept())
        return;
    m_rescue.SetPosition(position == AreaStatus::Finished ? EndSector : CurrentSector, position);
    m_rescue.Flush();
    ShowMapError();
}

// A map that cannot be written is a job error, told once until the map is written again: the
// copy goes on, and the map file keeps what it last said (never more than was durable then).
void CCloneDiskCore::ShowMapError()
{
    if (const std::string error = m_rescue.TakeNewError(); !error.empty()) {
        platform::ShowMessage(kCaptionError, kTextMapNotWritten + error, platform::MsgIcon::Error);
        Notify(WM_MAP_WRITE_ERROR, CurrentSector);
    }
}

// The map is written once when source and destination are open, before the job starts: a job
// whose map cannot be written at all does not start.
bool CCloneDiskCore::MapWritable()
{
    if (m_rescueOptions.mapPath.empty())
        return true;
    m_rescue.Begin(m_rescueOptions, SourceSizeBytes > 0 ? static_cast<uint64_t>(SourceSizeBytes) : 0, SectorSize,
                   SectorsPerBlock, EndSector, JobMode != kJobSurfaceScan);
    m_rescue.SetPosition(StartSector, AreaStatus::Untried);
    const std::string error = m_rescue.Flush();
    if (error.empty())
        return true;
    platform::ShowMessage(kCaptionError, kTextMapNotWritten + error, platform::MsgIcon::Error);
    return false;
}

CCloneDiskCore::Step CCloneDiskCore::CopyPlannedBlock(uint64_t firstSector)
{
    const CRescueTracker::Plan plan = m_rescue.PlanFor(firstSector, SectorsPerBlock);
    if (plan == CRescueTracker::Plan::Copy)
        return CopyBlockAt(firstSector);
    if (CheckControlRequests())
        return Step::EndRun;
    CurrentSector = firstSector;
    ReportProgress();
    if (plan == CRescueTracker::Plan::Skip)
        return Step::Continue;
    for (uint64_t sector = firstSector; sector < firstSector + SectorsPerBlock; ++sector) {
        if (!m_rescue.Untried(sector))
            continue;
        if (const Step step = CopySector(sector, true); step != Step::Continue)
            return step;
    }
    return Step::Continue;
}

// After the walk: the sectors the resumed run could not read, each read again with the
// retries; one that reads now is copied, one that does not gets its marker again.
CCloneDiskCore::Step CCloneDiskCore::RetryFailedSectors()
{
    for (const CRescueTracker::SectorRun& run : m_rescue.FailedRuns()) {
        for (uint64_t sector = run.first; sector < run.end; ++sector) {
            m_rescue.SetPosition(sector, AreaStatus::Bad);
            m_rescue.Rewritten(sector);
            if (const Step step = CopySector(sector, true); step != Step::Continue)
                return step;
        }
    }
    return Step::Continue;
}

CCloneDiskCore::Step CCloneDiskCore::VerifyDestination()
{
    const std::string name = JobMode == kJobCreateImage
                                 ? std::string(platform::kDevicePrefix) + DestinationRecord.ImagePath
                                 : DestinationDevicePath;
    // The mark of the read-back's start: the log's, and what a benchmark splits the job at.
    Notify(WM_VERIFY_STARTED, StartSector);
    // An image held since its checks is read back through that file, never by its name again.
    const platform::CJobFile* held = JobMode == kJobCreateImage ? DestinationRecord.ImageFile.get() : nullptr;
    platform::OpenResult opened = held ? m_io.OpenJobFileForVerify(*held) : m_io.OpenForVerify(name);
    if (!opened.device) {
        Notify(WM_VERIFY_ERROR, StartSector);  // nothing can be read back
        return Step::Continue;
    }
    // Whole blocks are read ahead, two requests in flight, while the loop compares; the
    // partial block at the end, if any, after them.
    const uint64_t wholeBlocks = (EndSector - StartSector) / SectorsPerBlock;
    platform::IDevice& device = *opened.device;
    const auto read = [&device, this](uint64_t firstSector, uint8_t* buffer, uint32_t length) {
        return device.ReadAt(firstSector * SectorSize, buffer, length).ok();
    };
    CBlockPrefetcher prefetcher;
    const CBlockPrefetcher::Shape shape{StartSector, wholeBlocks, SectorsPerBlock, BlockBytes,
                                        static_cast<uint32_t>(kVerifyBlocksPerRead), kVerifyReadsInFlight + 1,
                                        kVerifyReadsInFlight};
    uint64_t block = 0;
    if (wholeBlocks > 0 && prefetcher.Start(read, shape)) {
        while (const CBlockPrefetcher::Batch* batch = prefetcher.Next()) {
            if (CheckControlRequests())
                return Step::EndRun;
            for (uint32_t i = 0; i < batch->blocks; ++i)
                VerifyBlock(device, block + i, batch->data + size_t{i} * BlockBytes, batch->readOk);
            block += batch->blocks;
            prefetcher.Release();
        }
    }
    // What was not read ahead (no memory or thread for it, or the partial block), block by block.
    const uint64_t blocks = (EndSector - StartSector + SectorsPerBlock - 1) / SectorsPerBlock;
    for (; block < blocks; ++block) {
        if (CheckControlRequests())
            return Step::EndRun;
        const uint64_t firstSector = StartSector + block * SectorsPerBlock;
        const uint64_t endSector = std::min(EndSector, firstSector + SectorsPerBlock);
        uint8_t* data = m_blockBuffer.data();
        const bool readOk = device.ReadAt(firstSector * SectorSize, data, (endSector - firstSector) * SectorSize).ok();
        VerifyBlock(device, block, data, readOk);
    }
    return Step::Continue;
}

// One block read back (`readOk`: the read of its group succeeded), compared with its hash.
bool CCloneDiskCore::VerifyBlock(platform::IDevice& device, uint64_t block, const uint8_t* data, bool readOk)
{
    const std::optional<CRescueTracker::Hash> expected = m_rescue.BlockHash(block);
    if (!expected)
        return true;  // not written whole by this run
    const uint64_t firstSector = StartSector + block * SectorsPerBlock;
    const uint64_t sectors = std::min<uint64_t>(SectorsPerBlock, EndSector - firstSector);
    if (!readOk) {
        // The group failed: this block alone, then sector by sector.
        uint8_t* own = m_blockBuffer.data();
        readOk = device.ReadAt(firstSector * SectorSize, own, sectors * SectorSize).ok();
        data = own;
    }
    if (readOk && CRescueTracker::HashOf(data, sectors * SectorSize) == *expected)
        return true;
    LocateMismatch(device, block, data, readOk);
    return false;
}

void CCloneDiskCore::LocateMismatch(platform::IDevice& device, uint64_t block, const uint8_t* data, bool readOk)
{
    const uint64_t firstSector = StartSector + block * SectorsPerBlock;
    const uint64_t sectors = std::min<uint64_t>(SectorsPerBlock, EndSector - firstSector);
    const std::shared_ptr<platform::IDevice> source = m_source.Get();
    bool blamed = false;
    for (uint64_t i = 0; i < sectors; ++i) {
        const uint64_t sector = firstSector + i;
        const uint8_t* written = data + i * SectorSize;
        if (!readOk) {
            // The block could not be read whole: this sector alone, into the block buffer.
            written = m_blockBuffer.data() + i * SectorSize;
            if (!device.ReadAt(sector * SectorSize, m_blockBuffer.data() + i * SectorSize, SectorSize).ok()) {
                ReportVerifyError(sector);
                blamed = true;
                continue;
            }
        }
        uint8_t* original = m_sectorBuffer.data();
        const bool sourceOk = source && source->ReadAt(sector * SectorSize, original, SectorSize).ok();
        const bool differs =
            sourceOk ? std::memcmp(written, original, SectorSize) != 0 : !HoldsMarker(written, SectorSize);
        if (differs) {
            ReportVerifyError(sector);
            blamed = true;
        }
    }
    if (!blamed)
        ReportVerifyError(firstSector);
}
