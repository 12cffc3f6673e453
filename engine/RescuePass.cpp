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

namespace {

constexpr char kCaptionError[] = "Error";
constexpr char kTextMapSizeDiffers[] =
    "The map does not fit the source: it covers %1 bytes, the source has %2. It is the map of "
    "another drive or image.";
constexpr char kTextMapNotWritten[] = "The map file could not be written: ";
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

void CCloneDiskCore::SaveMap(AreaStatus position)
{
    if (!m_rescue.MapKept())
        return;
    m_rescue.SetPosition(position == AreaStatus::Finished ? EndSector : CurrentSector, position);
    m_rescue.Flush();
    ShowMapError();
}

// A map that cannot be written is told once; the copy goes on, and the map file keeps what
// it last said (never more than was durable then).
void CCloneDiskCore::ShowMapError()
{
    if (const std::string error = m_rescue.TakeNewError(); !error.empty())
        platform::ShowMessage(kCaptionError, kTextMapNotWritten + error, platform::MsgIcon::Error);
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
    platform::OpenResult opened = m_io.OpenForVerify(name);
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
