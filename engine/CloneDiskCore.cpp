#include "engine/CloneDiskCore.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

#include "engine/DeviceAccess.h"
#include "engine/WorkerThread.h"
#include "platform/DrivePaths.h"
#include "platform/MessageBox.h"

namespace {

using platform::IoError;
using platform::IoStatus;
using platform::MsgIcon;
using platform::ShowMessage;

constexpr char kCaptionError[] = "Error";
constexpr char kCaptionErrorUpper[] = "ERROR";
constexpr char kApplicationTitle[] = "Mirrorwell";

constexpr char kTextSameDrive[] = "Source and Destination are same";
constexpr char kTextRecordsFailed[] = "Copying disk information failed";
constexpr char kTextBufferFailed[] = "Failed to Create buffer";
constexpr char kTextSourceOpenFailed[] = "CCloneDiskCore creating source handle failed";
constexpr char kTextDestinationOpenFailed[] = "CCloneDiskCore  create destination handle failed";
constexpr char kTextProbeSourceFailed[] = "Failed to create Source handle";
constexpr char kTextProbeGeometryFailed[] = "Device control  for source failed";
constexpr char kTextProbeDestinationFailed[] = "Failed to create the destination drive ";
constexpr char kTextInvalidSource[] = "Invlaid Handle in Source";
constexpr char kTextInvalidDestination[] = "Invalid Handle in Destination";
constexpr char kTextFormatFailed[] = "Format String Failed";

// Sectors per block when source and destination have the same sector size.
constexpr uint32_t kSectorsPerBlock = 63;
// Bytes of the smaller sector size a block holds when the sizes differ, in smaller sectors.
constexpr uint64_t kMixedBlockUnits = 256;
// ERROR_FILE_NOT_FOUND is worth this many attempts of one read or write.
constexpr int kReadAttempts = 2;
constexpr int kWriteAttempts = 10;
// How often the wait for an unplugged drive looks at its flags.
constexpr auto kUnplugPollInterval = std::chrono::milliseconds(10);
// Status of a transfer on a side that has no open handle.
constexpr IoStatus kNoHandle{IoError::Failed, 0};

std::string DrivePathOf(const PHYSIACALMEDIA& record)
{
    return std::string(platform::kDevicePrefix) + std::string(platform::kPhysicalDriveName) +
           std::to_string(record.DriveNumber);
}

// The fields the engine keeps of a job record (the partition list is not needed).
void CopyJobFields(const PHYSIACALMEDIA& from, PHYSIACALMEDIA& to)
{
    to.DriveName = from.DriveName;
    to.Size = from.Size;
    to.PnpDeviceId = from.PnpDeviceId;
    to.MediaType = from.MediaType;
    to.TotalSectors = from.TotalSectors;
    to.TotalCylinders = from.TotalCylinders;
    to.SerialNumber = from.SerialNumber;
    to.Revision = from.Revision;
    to.Model = from.Model;
    to.BytesPerSector = from.BytesPerSector;
    to.DriveNumber = from.DriveNumber;
    to.ImageSize = from.ImageSize;
    to.FreeSpace = from.FreeSpace;
    to.JobMode = from.JobMode;
    to.ImagePath = from.ImagePath;
}

int ImagePathsFitMode(int32_t mode, const std::string& sourcePath, const std::string& destinationPath)
{
    switch (mode) {
    case kJobClone:
        return sourcePath.empty() && destinationPath.empty();
    case kJobCreateImage:
        return sourcePath.empty() && !destinationPath.empty();
    case kJobRestoreImage:
        return !sourcePath.empty() && destinationPath.empty();
    default:
        return 0;
    }
}

// Sectors shown by one cell; 0 (no progress messages) when there is nothing to show.
uint32_t SectorsPerCell(int64_t totalSectors, uint32_t cells)
{
    if (cells == 0 || totalSectors <= 0)
        return 0;
    const uint64_t perCell = static_cast<uint64_t>(totalSectors) / cells;
    return static_cast<uint32_t>(std::min<uint64_t>(perCell, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

CCloneDiskCore::COpenError::COpenError(uint32_t code, platform::IDeviceIo& io) : m_code(code)
{
    const std::string text = io.ErrorText(static_cast<int>(code));
    if (text.empty())
        ShowMessage(kCaptionError, kTextFormatFailed, MsgIcon::Error);
    m_text = "failed with error " + std::to_string(static_cast<int32_t>(code)) + ": " + text;
    ShowMessage(kCaptionError, m_text);
}

CCloneDiskCore::CCloneDiskCore(const PHYSIACALMEDIA& source, const PHYSIACALMEDIA* destination,
                               IEngineReceiver& receiver, int retryCount, platform::IDeviceIo& io)
    : m_receiver(receiver), m_io(io)
{
    ReopenSource = 0;
    ReopenDestination = 0;
    RetryCount = std::max(retryCount, 0);
    AbortRequested = 0;
    Construct(source, destination);
}

CCloneDiskCore::CCloneDiskCore(const PHYSIACALMEDIA& source, const PHYSIACALMEDIA* destination,
                               IEngineReceiver& receiver, int retryCount, RescueOptions rescue,
                               platform::IDeviceIo& io)
    : m_receiver(receiver), m_io(io), m_rescueOptions(std::move(rescue))
{
    ReopenSource = 0;
    ReopenDestination = 0;
    RetryCount = std::max(retryCount, 0);
    AbortRequested = 0;
    Construct(source, destination);
}

CCloneDiskCore::~CCloneDiskCore() = default;

void CCloneDiskCore::Construct(const PHYSIACALMEDIA& source, const PHYSIACALMEDIA* destination)
{
    if (!CopyJobRecords(source, destination)) {
        ShowMessage(kCaptionError, kTextRecordsFailed);
        Refuse(JobRefusal::Records);
    }
    ResetJobState();
    if (IsRefused())
        return;
    if (SectorSize == 0 || SectorsPerBlock == 0) {
        Refuse(JobRefusal::Layout);
        return;
    }
    if (!AllocateBuffers()) {
        Refuse(JobRefusal::Buffers);
        return;
    }
    if (!CheckJobConsistency()) {
        Refuse(JobRefusal::Consistency);
        return;
    }
    try {
        if (!ProbeGeometry()) {
            Refuse(JobRefusal::Geometry);
            return;
        }
    } catch (const COpenError&) {
        Refuse(JobRefusal::OpenError);  // the error's own box has been shown
        return;
    }
    if (!MapFitsSource()) {
        Refuse(JobRefusal::Map);
        return;
    }
    // A resumed image job writes into the file the last run left.
    if (m_rescueOptions.resumeFrom && JobMode == kJobCreateImage)
        OpenExistingImage = 1;
    if (!OpenSource()) {
        ShowMessage(kCaptionError, kTextSourceOpenFailed, MsgIcon::Error);
        Refuse(JobRefusal::SourceOpen);
        return;
    }
    if (JobMode != kJobSurfaceScan && !OpenDestination()) {
        ShowMessage(kCaptionError, kTextDestinationOpenFailed, MsgIcon::Error);
        Refuse(JobRefusal::DestinationOpen);
    }
}

void CCloneDiskCore::Refuse(JobRefusal reason)
{
    m_refusal = reason;
    m_source.Reset();
    m_destination.reset();
}

int CCloneDiskCore::CopyJobRecords(const PHYSIACALMEDIA& source, const PHYSIACALMEDIA* destination)
{
    CopyJobFields(source, SourceRecord);
    if (!destination) {
        if (source.JobMode != kJobSurfaceScan)
            return 0;
        JobMode = kJobSurfaceScan;
        return 1;
    }
    CopyJobFields(*destination, DestinationRecord);
    m_hasDestinationRecord = true;
    if (source.DriveNumber == destination->DriveNumber) {
        ShowMessage(kCaptionErrorUpper, kTextSameDrive, MsgIcon::Error);
        return 0;
    }
    if (source.JobMode != destination->JobMode)
        return 0;
    JobMode = source.JobMode;
    return 1;
}

void CCloneDiskCore::ResetJobState()
{
    SourceDevicePath.clear();
    DestinationDevicePath.clear();
    SourceWaiting = 0;
    DestinationWaiting = 0;
    SourceLost = 0;
    DestinationLost = 0;
    JobFinished = 0;
    StopRequested = 0;
    OpenExistingImage = 0;
    LastSourceCell = 0;
    LastDestinationCell = 0;
    ComputeSectorLayout();
    // A block length that does not fit the 32-bit field leaves it 0: no buffer can be made.
    const uint64_t blockBytes = static_cast<uint64_t>(SectorSize) * SectorsPerBlock;
    BlockBytes = blockBytes <= std::numeric_limits<uint32_t>::max() ? static_cast<uint32_t>(blockBytes) : 0;
}

int CCloneDiskCore::ComputeSectorLayout()
{
    const auto source = static_cast<uint32_t>(ParseDecimal64(SourceRecord.BytesPerSector));
    const auto destination = static_cast<uint32_t>(ParseDecimal64(DestinationRecord.BytesPerSector));
    // An image file has no sectors of its own: the record of the image side carries the sector
    // size of the disk that holds the file, which says nothing about the image. Image jobs
    // therefore work in the drive's sectors (byte k of the image is byte k of the drive).
    if (JobMode == kJobSurfaceScan || JobMode == kJobCreateImage || source == destination) {
        SectorSize = source;
        SectorsPerBlock = kSectorsPerBlock;
    } else if (JobMode == kJobRestoreImage) {
        SectorSize = destination;
        SectorsPerBlock = kSectorsPerBlock;
    } else {
        SectorSize = std::max(source, destination);
        SectorsPerBlock = static_cast<uint32_t>(std::min(source, destination) * kMixedBlockUnits / SectorSize);
    }
    return SectorSize != 0 && SectorsPerBlock != 0;
}

int CCloneDiskCore::AllocateBuffers()
{
    if (BlockBytes == 0 || !m_blockBuffer.Allocate(BlockBytes) || !m_sectorBuffer.Allocate(SectorSize)) {
        ShowMessage(kCaptionError, kTextBufferFailed, MsgIcon::Error);
        return 0;
    }
    return 1;
}

int CCloneDiskCore::CheckJobConsistency() const
{
    if (JobMode == kJobSurfaceScan)
        return 1;
    if (!m_hasDestinationRecord || SourceRecord.JobMode != DestinationRecord.JobMode ||
        SourceRecord.JobMode != JobMode)
        return 0;
    return ImagePathsFitMode(JobMode, SourceRecord.ImagePath, DestinationRecord.ImagePath);
}

int CCloneDiskCore::CheckJobConsistency(const PHYSIACALMEDIA& source, const PHYSIACALMEDIA* destination)
{
    if (source.JobMode == kJobSurfaceScan)
        return 1;
    if (!destination || destination->JobMode != source.JobMode)
        return 0;
    return ImagePathsFitMode(source.JobMode, source.ImagePath, destination->ImagePath);
}

int CCloneDiskCore::ProbeGeometry()
{
    SourceDevicePath = DrivePathOf(SourceRecord);
    platform::OpenResult opened = OpenDeviceForRead(SourceDevicePath, m_io);
    if (!opened.device) {
        ShowMessage(kCaptionError, kTextProbeSourceFailed);
        throw COpenError(static_cast<uint32_t>(opened.status.code), m_io);
    }
    if (!opened.device->GetGeometry(SourceGeometry)) {
        ShowMessage(kCaptionError, kTextProbeGeometryFailed, MsgIcon::Error);
        return 0;
    }
    opened.device.reset();
    if (JobMode == kJobSurfaceScan) {
        ComputeTotals();
        return 1;
    }

    DestinationDevicePath = DrivePathOf(DestinationRecord);
    opened = OpenDeviceForRead(DestinationDevicePath, m_io);
    if (!opened.device) {
        ShowMessage(kCaptionErrorUpper, kTextProbeDestinationFailed);
        return 0;
    }
    if (!opened.device->GetGeometry(DestinationGeometry))
        return 0;
    opened.device.reset();
    ComputeTotals();
    return 1;
}

void CCloneDiskCore::ComputeTotals()
{
    SourceSizeBytes = ParseDecimal64(SourceRecord.Size);
    SourceTotalSectors = SourceSizeBytes / SectorSize;
    if (JobMode != kJobSurfaceScan) {
        DestinationSizeBytes = ParseDecimal64(DestinationRecord.Size);
        DestinationTotalSectors = DestinationSizeBytes / SectorSize;
    }
    if (JobMode == kJobRestoreImage) {
        SourceSizeBytes = SourceRecord.ImageSize;
        SourceTotalSectors = SourceSizeBytes / SectorSize;
    } else if (JobMode == kJobCreateImage) {
        DestinationSizeBytes = DestinationRecord.FreeSpace;
        DestinationTotalSectors = DestinationSizeBytes / SectorSize;
    }
    StartSector = 0;
    // A negative size (a broken record) makes an empty range rather than an endless one.
    EndSector = SourceTotalSectors > 0 ? static_cast<uint64_t>(SourceTotalSectors) : 0;
    m_trailingBytes = TrailingSourceBytes();
}

// The source's bytes past the last whole job sector that are still whole sectors of the
// source itself: a drive with smaller sectors than the job's ends inside a job sector (a
// 512-byte drive of 1001 sectors in 4096-byte units), and so may an image file. A trailing
// part of one of the source's own sectors is not part of the job.
uint32_t CCloneDiskCore::TrailingSourceBytes() const
{
    if (JobMode == kJobSurfaceScan || SourceSizeBytes <= 0 || SectorSize == 0)
        return 0;
    const uint64_t remaining = static_cast<uint64_t>(SourceSizeBytes) - EndSector * SectorSize;
    // An image file is read byte by byte; a drive in its own sectors.
    const uint64_t sourceUnit = JobMode == kJobRestoreImage
                                    ? 1
                                    : static_cast<uint32_t>(ParseDecimal64(SourceRecord.BytesPerSector));
    if (sourceUnit == 0 || remaining >= SectorSize)
        return 0;
    return static_cast<uint32_t>(remaining / sourceUnit * sourceUnit);
}

int CCloneDiskCore::OpenSource()
{
    platform::OpenResult opened;
    switch (JobMode) {
    case kJobClone:
    case kJobCreateImage:
    case kJobSurfaceScan:
        SourceDevicePath = DrivePathOf(SourceRecord);
        opened = OpenDeviceForRead(SourceDevicePath, m_io);
        break;
    case kJobRestoreImage:
        opened = OpenDeviceForRead(SourceRecord.ImagePath, m_io);
        break;
    default:
        return 0;
    }
    m_source.Reset(std::move(opened.device));  // a replaced handle is closed once unused
    if (!m_source) {
        ShowMessage(kCaptionError, kTextInvalidSource, MsgIcon::Error);
        return 0;
    }
    return 1;
}

int CCloneDiskCore::OpenDestination()
{
    platform::OpenResult opened;
    switch (JobMode) {
    case kJobClone:
    case kJobRestoreImage:
        DestinationDevicePath = DrivePathOf(DestinationRecord);
        // The old handle goes first: the drive is opened exclusively, and a drive that came
        // back as the same device would refuse a second exclusive open while it is held.
        m_flusher.WaitIdle();
        FlushReplacedDestination();
        m_destination.reset();
        opened = m_io.OpenDriveForWrite(DestinationDevicePath);
        break;
    case kJobCreateImage: {
        m_flusher.WaitIdle();
        FlushReplacedDestination();
        DestinationImagePath = std::string(platform::kLongPathPrefix) + DestinationRecord.ImagePath;
        const auto mode = OpenExistingImage ? platform::ImageOpen::OpenExisting : platform::ImageOpen::CreateAlways;
        opened = m_io.OpenImageForWrite(DestinationImagePath, mode);
        OpenExistingImage = 0;
        break;
    }
    default:
        return 0;
    }
    m_destination = std::move(opened.device);  // a replaced handle is closed here
    if (!m_destination) {
        ShowMessage(kApplicationTitle, kTextInvalidDestination);
        return 0;
    }
    ++m_destinationOpens;
    return 1;
}

// Before a destination handle is let go: what it took is made durable if it still can be. A
// handle of a drive that went away cannot; what it took since the copy's last durable point
// may be lost, and the copy goes back there (DestinationLostWrites).
void CCloneDiskCore::FlushReplacedDestination()
{
    if (m_destination && !m_destination->Flush().ok())
        m_replacedUnflushed = 1;
}

int CCloneDiskCore::ReopenHandles()
{
    if (ReopenSource && OpenSource())
        ReopenSource = 0;
    if (ReopenDestination && OpenDestination())
        ReopenDestination = 0;
    return !ReopenSource && !ReopenDestination;
}

void CCloneDiskCore::CopySourceRecord(const PHYSIACALMEDIA& record)
{
    CopyJobFields(record, SourceRecord);
}

void CCloneDiskCore::CopyDestinationRecord(const PHYSIACALMEDIA& record)
{
    CopyJobFields(record, DestinationRecord);
}

void CCloneDiskCore::SetWorkerThread(CWorkerThread* worker)
{
    m_worker = worker;
}

void CCloneDiskCore::SetCellCounts(uint32_t sourceCells, uint32_t destinationCells)
{
    SourceCellCount = sourceCells;
    DestinationCellCount = destinationCells;
    if (sourceCells != 0)
        SourceSectorsPerCell = SectorsPerCell(SourceTotalSectors, sourceCells);
    if (JobMode == kJobSurfaceScan)
        DestinationSectorsPerCell = SourceSectorsPerCell;
    else if (destinationCells != 0)
        DestinationSectorsPerCell = SectorsPerCell(DestinationTotalSectors, destinationCells);
}

// ---------------------------------------------------------------------------------------
// Transfers

int CCloneDiskCore::ReadSectors(uint64_t firstSector, void* buffer, uint32_t length)
{
    return Transfer(IoOp::ReadSource, firstSector, buffer, nullptr, length) == IoOutcome::Done;
}

int CCloneDiskCore::WriteSectors(uint64_t firstSector, const void* buffer, uint32_t length)
{
    return Transfer(IoOp::WriteDestination, firstSector, nullptr, buffer, length) == IoOutcome::Done;
}

// One positioned read (readInto set) or write (writeFrom set), or a flush of the destination,
// with the transient retries and the wait for an unplugged drive. Reads of the destination
// count as reads for the retries; a flush as a write. Every request on the destination first
// looks whether the destination was replaced with writes lost (Rewind: nothing is done).
CCloneDiskCore::IoOutcome CCloneDiskCore::Transfer(IoOp op, uint64_t firstSector, void* readInto,
                                                   const void* writeFrom, uint32_t length)
{
    const bool onDestination = op != IoOp::ReadSource;
    const bool writing = op == IoOp::WriteDestination || op == IoOp::FlushDestination;
    const uint64_t offset = firstSector * SectorSize;
    const int attemptsOnNotFound = writing ? kWriteAttempts : kReadAttempts;
    std::atomic<int>& lost = onDestination ? DestinationLost : SourceLost;
    std::atomic<int>& waiting = onDestination ? DestinationWaiting : SourceWaiting;
    if (op == IoOp::WriteDestination)
        m_reachedSector = std::max(m_reachedSector, firstSector + (length + SectorSize - 1) / SectorSize);
    int attempts = 0;
    for (;;) {
        if (onDestination && DestinationLostWrites())
            return IoOutcome::Rewind;
        // The handle is looked up for every attempt: the page may have reopened it meanwhile.
        const std::shared_ptr<platform::IDevice> source = onDestination ? nullptr : m_source.Get();
        platform::IDevice* device = onDestination ? m_destination.get() : source.get();
        IoStatus status = kNoHandle;
        if (device) {
            switch (op) {
            case IoOp::ReadSource:
            case IoOp::ReadDestination: status = device->ReadAt(offset, readInto, length); break;
            case IoOp::WriteDestination: status = device->WriteAt(offset, writeFrom, length); break;
            case IoOp::FlushDestination: status = device->Flush(); break;
            }
        }
        if (status.ok())
            return IoOutcome::Done;
        ++attempts;
        switch (status.error) {
        case IoError::NotFound:
            if (attempts < attemptsOnNotFound)
                continue;
            return IoOutcome::Failed;
        case IoError::DeviceGone:
            lost = 1;
            if (!WaitForDevice(waiting, onDestination ? WM_DESTINATION_LOST : WM_SOURCE_LOST,
                               onDestination ? firstSector : CurrentSector))
                return IoOutcome::Failed;
            if (lost) {
                lost = 0;
                continue;
            }
            return IoOutcome::Failed;
        default:
            return IoOutcome::Failed;
        }
    }
}

// True once the page has replaced the destination handle by one opened again and the old
// handle could not make its writes durable: everything written since m_durableSector may be
// lost, and the copy must go back there. Stays true until the loop has gone back.
bool CCloneDiskCore::DestinationLostWrites()
{
    const uint64_t opens = m_destinationOpens.load();
    if (opens != m_destinationOpensSeen) {
        m_destinationOpensSeen = opens;
        if (m_replacedUnflushed.exchange(0) != 0)
            m_rewindPending = true;
    }
    return m_rewindPending;
}

bool CCloneDiskCore::WaitForDevice(std::atomic<int>& waiting, uint32_t lostMessage, uint64_t sector)
{
    if (!waiting) {
        waiting = 1;
        Notify(lostMessage, sector);
    }
    while (waiting) {
        std::this_thread::sleep_for(kUnplugPollInterval);
        SafePoint();
        if (AbortRequested)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// The copy loop

int CCloneDiskCore::Run()
{
    if (IsRefused())
        return 0;
    PauseRequested = 0;
    StopRequested = 0;
    ResumeNoticePending = 0;
    JobFinished = 0;
    Notify(WM_JOB_STARTED, StartSector);

    BeginDurableTracking();
    m_rescue.Begin(m_rescueOptions, SourceSizeBytes > 0 ? static_cast<uint64_t>(SourceSizeBytes) : 0, SectorSize,
                   SectorsPerBlock, EndSector, JobMode != kJobSurfaceScan);
    SaveMap(AreaStatus::Untried);
    uint64_t from = StartSector;
    for (;;) {
        Step step = CopyRange(from);
        if (step == Step::Rewind) {
            from = TakeRewind();
            continue;
        }
        if (step == Step::Continue && m_rescue.Verifying())
            step = VerifyDestination();
        if (step == Step::Continue) {
            SaveMap(AreaStatus::Finished);
            FinishRange();
        }
        return 1;
    }
}

// The walk from `from` (StartSector, or a block boundary the copy went back to) to the end of
// the range, with the final flush; FinishRange is left to the caller.
CCloneDiskCore::Step CCloneDiskCore::CopyRange(uint64_t from)
{
    const uint64_t sectors = EndSector - StartSector;
    const uint64_t blocks = sectors / SectorsPerBlock;
    const uint64_t tail = sectors % SectorsPerBlock;
    if (const Step step = CopyBlocks((from - StartSector) / SectorsPerBlock, blocks); step != Step::Continue)
        return step;
    // The walk has reached the end of the last block: a range without a tail finishes there.
    CurrentSector = StartSector + blocks * SectorsPerBlock;
    // The tail is too short for a block; pause and stop wait for the end of the range.
    for (uint64_t sector = EndSector - tail; sector < EndSector; ++sector) {
        CurrentSector = sector;
        ReportProgress();
        if (!m_rescue.Untried(sector))
            continue;  // a resumed job copied it before, or retries it below
        if (const Step step = CopySector(sector, false); step != Step::Continue)
            return step;
    }
    if (const Step step = CopyTrailingUnit(); step != Step::Continue)
        return step;
    if (const Step step = RetryFailedSectors(); step != Step::Continue)
        return step;
    return FlushAtEnd();
}

// The source's last bytes when they end inside a job sector (m_trailingBytes): copied like a
// tail sector of that length into the destination's sector EndSector, whose bytes past the
// source's end are kept. No progress is reported for it and CurrentSector stays where the
// range ended, so the messages of the whole sectors are those of a source without it.
CCloneDiskCore::Step CCloneDiskCore::CopyTrailingUnit()
{
    if (m_trailingBytes == 0 || m_rescue.PlanFor(EndSector, 1) == CRescueTracker::Plan::Skip)
        return Step::Continue;
    return CopySector(EndSector, false, m_trailingBytes);
}

CCloneDiskCore::Step CCloneDiskCore::CopyBlockAt(uint64_t firstSector)
{
    if (CheckControlRequests())
        return Step::EndRun;
    CurrentSector = firstSector;
    ReportProgress();
    return CopyBlock(firstSector);
}

CCloneDiskCore::Step CCloneDiskCore::CopyBlock(uint64_t firstSector)
{
    uint8_t* block = m_blockBuffer.data();
    if (ReadSectors(firstSector, block, BlockBytes))
        return WriteBlock(firstSector, block);
    if (AbortRequested)
        return Step::EndRun;
    for (uint64_t sector = firstSector; sector < firstSector + SectorsPerBlock; ++sector) {
        if (const Step step = CopySector(sector, true); step != Step::Continue)
            return step;
    }
    return Step::Continue;
}

// One block read whole: written (not in a surface scan), a failure reported at its first sector.
CCloneDiskCore::Step CCloneDiskCore::WriteBlock(uint64_t firstSector, const uint8_t* data)
{
    if (JobMode != kJobSurfaceScan) {
        const IoOutcome written = Transfer(IoOp::WriteDestination, firstSector, nullptr, data, BlockBytes);
        if (written == IoOutcome::Rewind)
            return Step::Rewind;
        if (written == IoOutcome::Failed) {
            ReportSectorError(WM_WRITE_ERROR, firstSector);
            return AbortRequested ? Step::EndRun : Step::Continue;
        }
    }
    m_rescue.Copied(firstSector, SectorsPerBlock, data);
    return AbortRequested ? Step::EndRun : Step::Continue;
}

CCloneDiskCore::Step CCloneDiskCore::CopySector(uint64_t sector, bool inBlockPass, uint32_t length)
{
    if (inBlockPass && CheckControlRequests())
        return Step::EndRun;
    uint8_t* buffer = m_sectorBuffer.data();
    if (ReadSectors(sector, buffer, length))
        return WriteSector(sector, length);
    if (AbortRequested)
        return Step::EndRun;
    if (RetryCount == 0) {
        if (inBlockPass && CheckControlRequests())
            return Step::EndRun;
        return MarkBadSector(sector, SectorMarker::NoRetries, length);
    }
    for (int32_t reread = 0; reread < RetryCount; ++reread) {
        if (ReadSectors(sector, buffer, length)) {
            if (inBlockPass && CheckControlRequests())
                return Step::EndRun;
            return WriteSector(sector, length);
        }
        // Giving up on an unplugged drive ends the job; the sector is not bad.
        if (AbortRequested)
            return Step::EndRun;
    }
    return MarkBadSector(sector, SectorMarker::AfterRetries, length);
}

CCloneDiskCore::Step CCloneDiskCore::MarkBadSector(uint64_t sector, SectorMarker marker, uint32_t length)
{
    ReportSectorError(WM_BAD_SECTOR, sector);
    FillSectorMarker(m_sectorBuffer.data(), length, marker);
    m_markingBad = true;
    const Step step = WriteSector(sector, length);
    m_markingBad = false;
    return step;
}

CCloneDiskCore::Step CCloneDiskCore::WriteSector(uint64_t sector, uint32_t length)
{
    if (JobMode == kJobSurfaceScan) {
        m_rescue.SectorCopied(sector, length, m_sectorBuffer.data(), m_markingBad);
        return Step::Continue;
    }
    const IoOutcome written =
        length == SectorSize ? Transfer(IoOp::WriteDestination, sector, nullptr, m_sectorBuffer.data(), SectorSize)
                             : WritePartialSector(sector, length);
    if (written == IoOutcome::Rewind)
        return Step::Rewind;
    if (written == IoOutcome::Failed) {
        ReportSectorError(WM_WRITE_ERROR, sector);
        if (AbortRequested)
            return Step::EndRun;
        return Step::Continue;
    }
    m_rescue.SectorCopied(sector, length, m_sectorBuffer.data(), m_markingBad);
    return Step::Continue;
}

// The first `length` bytes of the sector buffer into destination sector `sector`, whose other
// bytes keep what they hold: the sector is read, patched and written whole (a drive takes only
// whole sectors). The block buffer, free once the blocks are done, holds the sector meanwhile.
// A sector that cannot be read cannot be patched, and is not written.
CCloneDiskCore::IoOutcome CCloneDiskCore::WritePartialSector(uint64_t sector, uint32_t length)
{
    uint8_t* whole = m_blockBuffer.data();
    if (const IoOutcome read = Transfer(IoOp::ReadDestination, sector, whole, nullptr, SectorSize);
        read != IoOutcome::Done)
        return read;
    std::memcpy(whole, m_sectorBuffer.data(), length);
    return Transfer(IoOp::WriteDestination, sector, nullptr, whole, SectorSize);
}

// WM_BAD_SECTOR and WM_WRITE_ERROR. After the copy went back to its durable point, a sector
// met again is reported again only if it was not reported before the copy went back.
void CCloneDiskCore::ReportSectorError(uint32_t message, uint64_t sector)
{
    if (JobMode != kJobSurfaceScan) {
        const auto [reported, isNew] = m_reportedSinceDurable.try_emplace({sector, message}, m_walk);
        if (!isNew && reported->second != m_walk)
            return;
    }
    Notify(message, sector);
}

void CCloneDiskCore::FinishRange()
{
    JobFinished = 1;
    Notify(WM_JOB_FINISHED, CurrentSector);
    LastSourceCell = 0;
    LastDestinationCell = 0;
    CurrentSector = StartSector;
}

// "Completed" must mean the data is on the destination. A failed flush may have lost any
// sector written so far; it is reported at the last sector of the range. A destination that
// went away is waited for like a write, and a replaced one sends the copy back.
CCloneDiskCore::Step CCloneDiskCore::FlushAtEnd()
{
    if (JobMode == kJobSurfaceScan)
        return Step::Continue;
    if (const Step step = CollectFlush(); step != Step::Continue)
        return step;
    uint64_t firstMissingSector = 0;
    if (!CompleteImageLength(firstMissingSector))
        Notify(WM_WRITE_ERROR, firstMissingSector);
    const uint64_t lastSector = EndSector > StartSector ? EndSector - 1 : StartSector;
    const IoOutcome flushed = Transfer(IoOp::FlushDestination, lastSector, nullptr, nullptr, 0);
    if (flushed == IoOutcome::Rewind)
        return Step::Rewind;
    if (flushed == IoOutcome::Failed) {
        ReportSectorError(WM_WRITE_ERROR, lastSector);
        if (AbortRequested)
            return Step::EndRun;
        return Step::Continue;
    }
    m_rescue.AllDurable();
    ShowMapError();
    return Step::Continue;
}

// A stop keeps what was copied before it: one flush, no waiting; a failure is a write error at
// the given sector.
void CCloneDiskCore::FlushDestination(uint64_t sectorOnFailure)
{
    if (JobMode == kJobSurfaceScan)
        return;
    // A periodic flush that failed lost data its span held; the flush below would not tell.
    if (const auto flushed = m_flusher.Collect(); flushed && !flushed->status.ok())
        ReportSectorError(WM_WRITE_ERROR, flushed->sector - 1);
    uint64_t firstMissingSector = 0;
    if (!CompleteImageLength(firstMissingSector))
        Notify(WM_WRITE_ERROR, firstMissingSector);
    if (!m_destination || !m_destination->Flush())
        Notify(WM_WRITE_ERROR, sectorOnFailure);
    else
        m_rescue.AllDurable();
}

// ---------------------------------------------------------------------------------------
// The durable point
//
// Writes a destination has taken are not yet on it: an image file's writes wait in the
// system's cache, a drive's in its own. A drive pulled out takes them along, and the reopened
// destination lacks them. So the loop has the destination flushed every kFlushIntervalBytes
// of the range, on the flusher's thread while it copies on (a flush in the loop would hold
// the source's reading up while the destination writes out), and keeps the sector up to which
// everything is known to be durable: that of the last flush that succeeded. When the page
// has replaced the destination and the old handle could not be flushed, the copy goes back to
// that sector and reads the source again from there (a block boundary). Going back sends no
// message of its own: progress is silent until the walk passes the cells already reported
// (LastSourceCell and LastDestinationCell only grow), and a bad sector or write error met
// again is not reported a second time (ReportSectorError); new ones are.

void CCloneDiskCore::BeginDurableTracking()
{
    m_destinationOpensSeen = m_destinationOpens.load();
    m_replacedUnflushed = 0;
    m_rewindPending = false;
    m_durableSector = StartSector;
    m_lastFlushSector = StartSector;
    m_reachedSector = StartSector;
    m_zeroSkipFrom = StartSector;
    m_walk = 0;
    m_reportedSinceDurable.clear();
}

// After the blocks up to `endSector` were copied: the periodic flush when it is due. It runs
// on the flusher's thread while the copy goes on; its result is taken when the next one is
// due, or at the end. Without that thread the flush is done here.
CCloneDiskCore::Step CCloneDiskCore::KeepDurable(uint64_t endSector)
{
    if (JobMode == kJobSurfaceScan)
        return Step::Continue;
    if ((endSector - m_lastFlushSector) * SectorSize < kFlushIntervalBytes)
        return Step::Continue;
    m_lastFlushSector = endSector;
    if (const Step step = CollectFlush(); step != Step::Continue)
        return step;
    if (m_destination && m_flusher.Start(*m_destination, endSector))
        return Step::Continue;
    return FlushNow(endSector);
}

// Waits for the periodic flush under way, if any, and acts on its result. A destination that
// went away is flushed again here, which waits for it (or sends the copy back); any other
// failure is a write error of the span: flushing again would not bring its data back, nor
// tell of the loss again.
CCloneDiskCore::Step CCloneDiskCore::CollectFlush()
{
    const std::optional<CDestinationFlusher::Result> flushed = m_flusher.Collect();
    if (!flushed)
        return Step::Continue;
    switch (flushed->status.error) {
    case IoError::None:
        AdvanceDurable(flushed->sector);
        return Step::Continue;
    case IoError::NotFound:
    case IoError::DeviceGone:
        return FlushNow(flushed->sector);
    default:
        ReportSectorError(WM_WRITE_ERROR, flushed->sector - 1);
        AdvanceDurable(flushed->sector);
        return Step::Continue;
    }
}

// A flush of everything up to `endSector`, on the loop's thread, with the wait for a
// destination that went away.
CCloneDiskCore::Step CCloneDiskCore::FlushNow(uint64_t endSector)
{
    const IoOutcome flushed = Transfer(IoOp::FlushDestination, m_durableSector, nullptr, nullptr, 0);
    if (flushed == IoOutcome::Rewind)
        return Step::Rewind;
    if (flushed == IoOutcome::Failed) {
        ReportSectorError(WM_WRITE_ERROR, endSector - 1);
        if (AbortRequested)
            return Step::EndRun;
    }
    AdvanceDurable(endSector);
    return Step::Continue;
}

void CCloneDiskCore::AdvanceDurable(uint64_t sector)
{
    if (sector <= m_durableSector)
        return;
    m_durableSector = sector;
    m_reportedSinceDurable.erase(m_reportedSinceDurable.begin(), m_reportedSinceDurable.lower_bound({sector, 0}));
    m_rescue.SetPosition(sector, AreaStatus::Untried);
    m_rescue.DurableUpTo(sector);
    ShowMapError();
}

// The copy goes back to the durable point; returns it.
uint64_t CCloneDiskCore::TakeRewind()
{
    // A periodic flush that succeeded before the destination went away made its span durable.
    if (const auto flushed = m_flusher.Collect(); flushed && flushed->status.ok())
        AdvanceDurable(flushed->sector);
    m_rewindPending = false;
    DestinationLost = 0;
    m_rescue.DropPending();
    // Blocks of a new image past the durable point may hold data from before the loss (a
    // marker where the source now reads zeros): zero blocks are written again up to where the
    // copy had come.
    m_zeroSkipFrom = std::max(m_zeroSkipFrom, m_reachedSector);
    m_lastFlushSector = m_durableSector;
    ++m_walk;
    return m_durableSector;
}

void CCloneDiskCore::ReportProgress()
{
    if (SourceSectorsPerCell != 0) {
        const uint64_t cell = CurrentSector / SourceSectorsPerCell;
        if (cell > LastSourceCell) {
            const auto newCell = static_cast<uint32_t>(cell);
            NotifyProgress(WM_SOURCE_PROGRESS, newCell, newCell - LastSourceCell);
            LastSourceCell = newCell;
        }
    }
    if (JobMode != kJobSurfaceScan && DestinationSectorsPerCell != 0) {
        const uint64_t cell = CurrentSector / DestinationSectorsPerCell;
        if (cell > LastDestinationCell) {
            const auto newCell = static_cast<uint32_t>(cell);
            NotifyProgress(WM_DESTINATION_PROGRESS, newCell, newCell - LastDestinationCell);
            LastDestinationCell = newCell;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Control requests

bool CCloneDiskCore::CheckControlRequests()
{
    SafePoint();
    if (PauseRequested)
        SuspendForPause();
    if (ResumeNoticePending) {
        Notify(WM_JOB_RESUMED, CurrentSector);
        ResumeNoticePending = 0;
    }
    if (StopRequested && !ResumeNoticePending) {
        StopRequested = 0;
        // What was copied before the stop is kept: make sure it is on the destination.
        FlushDestination(CurrentSector);
        SaveMap(AreaStatus::Untried);
        Notify(WM_JOB_ABORTED, CurrentSector);
        return true;
    }
    return false;
}

void CCloneDiskCore::SuspendForPause()
{
    // The suspension is armed before the page hears of the pause: a Resume the page sends as
    // soon as it has handled WM_JOB_PAUSED then finds the suspension and is not lost.
    const bool suspend = ThreadRunning.exchange(0) != 0;
    CWorkerThread* worker = m_worker.load();
    if (suspend && worker)
        worker->SuspendAtNextSafePoint();
    m_receiver.Send(WM_JOB_PAUSED, SectorHigh(CurrentSector), SectorLow(CurrentSector));
    PauseRequested = 0;
    SafePoint();  // the worker stops here until resumed; on the page's thread this does nothing
}

void CCloneDiskCore::Notify(uint32_t message, uint64_t sector)
{
    m_receiver.Send(message, SectorHigh(sector), SectorLow(sector));
    SafePoint();
}

void CCloneDiskCore::NotifyProgress(uint32_t message, uint32_t cell, uint32_t cellsPassed)
{
    m_receiver.Send(message, cell, cellsPassed);
    SafePoint();
}

void CCloneDiskCore::SafePoint()
{
    if (CWorkerThread* worker = m_worker.load())
        worker->SafePoint();
}
