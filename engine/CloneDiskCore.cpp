// SPDX-License-Identifier: GPL-3.0-or-later
// The copy engine's set-up: the job records, the sector layout, the buffers, the drives'
// geometry and totals, and opening (and reopening) source and destination.
#include "engine/CloneDiskCore.h"

#include <algorithm>
#include <limits>

#include "platform/DeviceAccess.h"
#include "platform/DrivePaths.h"
#include "platform/MessageBox.h"
#include "platform/RegularFile.h"

namespace {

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
constexpr char kTextProbeDestinationGeometryFailed[] = "Device control  for destination failed";
constexpr char kTextProbeDestinationFailed[] = "Failed to create the destination drive ";
constexpr char kTextInvalidSource[] = "Invlaid Handle in Source";
constexpr char kTextInvalidDestination[] = "Invalid Handle in Destination";
constexpr char kTextFormatFailed[] = "Format String Failed";
constexpr char kTextLayoutFailed[] = "Failed to use the sector sizes of source and destination";
constexpr char kTextImageTooShort[] = "The image file is shorter than one sector: there is nothing to restore.";

// Sectors per block when source and destination have the same sector size.
constexpr uint32_t kSectorsPerBlock = 63;
// Bytes of the smaller sector size a block holds when the sizes differ, in smaller sectors.
constexpr uint64_t kMixedBlockUnits = 256;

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
    to.ImageFile = from.ImageFile;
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
        ShowMessage(kCaptionError, kTextLayoutFailed, MsgIcon::Error);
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
    if (JobMode == kJobRestoreImage && EndSector == 0 && m_trailingBytes == 0) {
        ShowMessage(kCaptionError, kTextImageTooShort, MsgIcon::Error);
        Refuse(JobRefusal::ImageTooShort);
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
        return;
    }
    // A resumed map must be of these bytes before anything is written, the map itself
    // included; then the map exists before the job starts, beside the image it describes.
    if (!ResumedBytesMatch() || !MapWritable())
        Refuse(JobRefusal::Map);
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

// An image file on a volume that lies on no drive (tmpfs, a network share) comes with a
// record made from its volume and no drive number: there is no drive to ask.
bool CCloneDiskCore::IsDrivelessImageSide(const PHYSIACALMEDIA& record, int imageMode) const
{
    return JobMode == imageMode && record.DriveNumber < 0;
}

int CCloneDiskCore::ProbeGeometry()
{
    if (!IsDrivelessImageSide(SourceRecord, kJobRestoreImage)) {
        SourceDevicePath = DrivePathOf(SourceRecord);
        platform::OpenResult opened = platform::OpenDeviceForRead(SourceDevicePath, m_io);
        if (!opened.device) {
            ShowMessage(kCaptionError, kTextProbeSourceFailed);
            throw COpenError(static_cast<uint32_t>(opened.status.code), m_io);
        }
        if (!opened.device->GetGeometry(SourceGeometry)) {
            ShowMessage(kCaptionError, kTextProbeGeometryFailed, MsgIcon::Error);
            return 0;
        }
    }
    if (JobMode != kJobSurfaceScan && !IsDrivelessImageSide(DestinationRecord, kJobCreateImage)) {
        DestinationDevicePath = DrivePathOf(DestinationRecord);
        platform::OpenResult opened = platform::OpenDeviceForRead(DestinationDevicePath, m_io);
        if (!opened.device) {
            ShowMessage(kCaptionErrorUpper, kTextProbeDestinationFailed);
            return 0;
        }
        if (!opened.device->GetGeometry(DestinationGeometry)) {
            ShowMessage(kCaptionError, kTextProbeDestinationGeometryFailed, MsgIcon::Error);
            return 0;
        }
    }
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
    m_leftOutBytes = 0;
    if (JobMode == kJobRestoreImage && SourceSizeBytes > 0)
        m_leftOutBytes = static_cast<uint64_t>(SourceSizeBytes) - EndSector * SectorSize - m_trailingBytes;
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
    // An image file holds the sectors of the drive it was made of, which may be smaller than
    // the destination's; a drive is read in its own sectors.
    const uint64_t sourceUnit = JobMode == kJobRestoreImage
                                    ? kSmallestSectorBytes
                                    : static_cast<uint32_t>(ParseDecimal64(SourceRecord.BytesPerSector));
    if (sourceUnit == 0 || remaining >= SectorSize)
        return 0;
    return static_cast<uint32_t>(remaining / sourceUnit * sourceUnit);
}

int CCloneDiskCore::OpenSource(bool report)
{
    platform::OpenResult opened;
    switch (JobMode) {
    case kJobClone:
    case kJobCreateImage:
    case kJobSurfaceScan:
        SourceDevicePath = DrivePathOf(SourceRecord);
        opened = platform::OpenDeviceForRead(SourceDevicePath, m_io);
        break;
    case kJobRestoreImage:
        opened = SourceRecord.ImageFile ? OpenHeldImage(SourceRecord, m_sourceFileOpened, platform::ImageOpen::OpenExisting)
                                        : platform::OpenDeviceForRead(SourceRecord.ImagePath, m_io);
        break;
    default:
        return 0;
    }
    m_source.Reset(std::move(opened.device));  // a replaced handle is closed once unused
    if (!m_source) {
        if (report)
            ShowMessage(kCaptionError, kTextInvalidSource, MsgIcon::Error);
        return 0;
    }
    return 1;
}

int CCloneDiskCore::OpenDestination(bool report)
{
    platform::OpenResult opened;
    switch (JobMode) {
    case kJobClone:
    case kJobRestoreImage:
        DestinationDevicePath = DrivePathOf(DestinationRecord);
        // The old handle goes first: the drive is opened exclusively, and a drive that came
        // back as the same device would refuse a second exclusive open while it is held.
        FlushReplacedDestination(m_flusher.WaitIdle());
        m_destination.reset();
        opened = m_io.OpenDriveForWrite(DestinationDevicePath);
        break;
    case kJobCreateImage: {
        FlushReplacedDestination(m_flusher.WaitIdle());
        DestinationImagePath = std::string(platform::kLongPathPrefix) + DestinationRecord.ImagePath;
        const auto mode = OpenExistingImage ? platform::ImageOpen::OpenExisting : platform::ImageOpen::CreateAlways;
        if (DestinationRecord.ImageFile) {
            // The old handle shares the held file's lock, which the reopened file takes anew.
            m_destination.reset();
            const bool firstOpen = !m_destinationFileOpened;
            const auto heldMode = firstOpen ? mode : platform::ImageOpen::OpenExisting;
            opened = OpenHeldImage(DestinationRecord, m_destinationFileOpened, heldMode);
            if (opened.device && heldMode == platform::ImageOpen::CreateAlways) {
                if (const platform::IoStatus emptied = opened.device->SetLength(0); !emptied)
                    opened = {nullptr, emptied};
            }
        } else {
            opened = m_io.OpenImageForWrite(DestinationImagePath, mode);
        }
        OpenExistingImage = 0;
        break;
    }
    default:
        return 0;
    }
    m_destination = std::move(opened.device);  // a replaced handle is closed here
    m_destinationGone = false;
    if (!m_destination) {
        if (report)
            ShowMessage(kApplicationTitle, kTextInvalidDestination);
        return 0;
    }
    m_durable.NoteDestinationOpened();
    // The file system's error state is watched from the job's first open of its image on.
    if (JobMode == kJobCreateImage && !m_fileSystemWatch)
        m_fileSystemWatch = m_destination->WatchFileSystem();
    return 1;
}

// The image file the checks held: the first open takes the held descriptor (creating the
// file in its held folder when the job makes it, and refusing a file that is no longer the
// one under its name); a reopen after an unplug opens the record's path again and takes it
// only when it is the same file.
platform::OpenResult CCloneDiskCore::OpenHeldImage(const PHYSIACALMEDIA& record, bool& opened, platform::ImageOpen mode)
{
    platform::CJobFile& file = *record.ImageFile;
    int code = 0;
    platform::JobFileState state = platform::JobFileState::Held;
    if (opened)
        state = file.Reopen(record.ImagePath, code);
    else if (!file.Exists())
        state = file.Create(code);
    else if (!file.StillNamed())
        state = platform::JobFileState::Changed;
    if (state != platform::JobFileState::Held) {
        // A refused reopen is tried again while the job waits for its drive: told once.
        if (!m_heldFileRefusalShown)
            ShowMessage(kCaptionError, platform::CJobFile::Describe(state, record.ImagePath, code), MsgIcon::Error);
        m_heldFileRefusalShown = opened;
        return {nullptr, platform::IoStatus{platform::IoError::Failed, code}};
    }
    opened = true;
    return m_io.OpenJobFile(file, mode);
}

int CCloneDiskCore::ReopenHandles(ReopenReports reports)
{
    const bool parked = ParkWorker();
    if (ReopenSource && OpenSource(reports.source))
        ReopenSource = 0;
    if (ReopenDestination && OpenDestination(reports.destination))
        ReopenDestination = 0;
    UnparkWorker(parked);
    return !ReopenSource && !ReopenDestination;
}

// A record that comes without the held image file (made again from a drive that came back)
// keeps the one the job has: its reopen is checked against it.
void CCloneDiskCore::CopySourceRecord(const PHYSIACALMEDIA& record)
{
    const bool parked = ParkWorker();
    std::shared_ptr<platform::CJobFile> held = SourceRecord.ImageFile;
    CopyJobFields(record, SourceRecord);
    if (!SourceRecord.ImageFile)
        SourceRecord.ImageFile = std::move(held);
    UnparkWorker(parked);
}

void CCloneDiskCore::CopyDestinationRecord(const PHYSIACALMEDIA& record)
{
    const bool parked = ParkWorker();
    std::shared_ptr<platform::CJobFile> held = DestinationRecord.ImageFile;
    CopyJobFields(record, DestinationRecord);
    if (!DestinationRecord.ImageFile)
        DestinationRecord.ImageFile = std::move(held);
    UnparkWorker(parked);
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

