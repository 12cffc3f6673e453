#include "cli/JobSetup.h"

#include "platform/DeviceIo.h"
#include "platform/DrivePaths.h"
#include "platform/MessageBox.h"
#include "resources/StringIds.h"
#include "resources/StringTable.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace fs = std::filesystem;
using platform::MsgIcon;
using platform::ShowMessage;

namespace {

constexpr const char* kImageExtension = ".hvim";
constexpr const char* kImageExtensionLetters = "hvim";

// String ids of the set-up messages.
constexpr int kIdsSystemDisk = 122;            // destination holds the running system
constexpr int kIdsPathMissing = 3058;          // "\nPath does not exist\n..."
constexpr int kIdsImageOnDestination = 3059;
constexpr int kIdsGetFileSizeFailed = 3063;
constexpr int kIdsImageLargerThanDrive = 102;
constexpr int kIdsEnterDestinationPath = 12078;

// Fixed texts of the set-up checks.
constexpr const char* kErrorCaption = "Error";
constexpr const char* kInvalidFileHandle = "Invalid file handle";
constexpr const char* kDeviceRequestFailed = "Device I/O request failed";
constexpr const char* kFreeSpaceFailed = "GetFreeDiskSpace Failed";
constexpr const char* kImageOpenFailed = "Failed to Create Destination file Handle";
constexpr const char* kSameDrive = "Source and Destination are same";
constexpr const char* kDestinationTooSmall = "Destination drive is smaller than the source drive";
constexpr const char* kNotAnImageFile = " is not a regular file; an image file is never written over anything else";

void Refuse(const std::string& caption, const std::string& text, MsgIcon icon)
{
    ShowMessage(caption, text, icon);
}

void RefuseError(const std::string& text)
{
    Refuse(kErrorCaption, text, MsgIcon::Error);
}

std::unique_ptr<PHYSIACALMEDIA> Drive(ISetupSystem& system, const std::string& argument)
{
    const auto number = system.ResolveDrive(argument);
    if (!number) {
        RefuseError(argument + " is not an attached whole disk");
        return nullptr;
    }
    DriveRecordResult result = system.DriveRecord(*number);
    if (!result.record)
        RefuseError(result.error);
    return std::move(result.record);
}

std::unique_ptr<PHYSIACALMEDIA> DriveByNumber(ISetupSystem& system, int driveNumber)
{
    DriveRecordResult result = system.DriveRecord(driveNumber);
    if (!result.record)
        RefuseError(result.error);
    return std::move(result.record);
}

void SetJob(PHYSIACALMEDIA& record, int32_t mode, const std::string& imagePath)
{
    record.JobMode = mode;
    record.ImagePath = imagePath;
}

bool IsSystemDrive(ISetupSystem& system, int driveNumber)
{
    const std::vector<int> systemDrives = system.SystemDrives();
    if (std::find(systemDrives.begin(), systemDrives.end(), driveNumber) == systemDrives.end())
        return false;
    Refuse(LoadString(StringId::kCaptionWarning), LoadString(kIdsSystemDisk), MsgIcon::Warning);
    return true;
}

// The disks under a path's file system, or nullopt after the matching message.
std::optional<platform::DiskOfPath> DiskOfPath(ISetupSystem& system, const std::string& path)
{
    const platform::DiskOfPath disk = system.DiskOfPath(path);
    switch (disk.error) {
    case platform::VolumeError::None: return disk;
    case platform::VolumeError::VolumeNotFound: RefuseError(kInvalidFileHandle); return std::nullopt;
    case platform::VolumeError::NotOnDisk: RefuseError(kDeviceRequestFailed); return std::nullopt;
    }
    return std::nullopt;
}

std::optional<PreparedJob> PrepareClone(const CliOptions& options, ISetupSystem& system)
{
    auto source = Drive(system, options.source);
    if (!source)
        return std::nullopt;
    auto destination = Drive(system, options.destination);
    if (!destination)
        return std::nullopt;
    if (source->DriveNumber == destination->DriveNumber) {
        RefuseError(kSameDrive);
        return std::nullopt;
    }
    // Only destinations at least as large as the source are offered; equal sizes are.
    if (ParseDecimal64(destination->Size) < ParseDecimal64(source->Size)) {
        RefuseError(kDestinationTooSmall);
        return std::nullopt;
    }
    if (IsSystemDrive(system, destination->DriveNumber))
        return std::nullopt;
    SetJob(*source, kJobClone, "");
    SetJob(*destination, kJobClone, "");
    return PreparedJob{kJobClone, std::move(source), std::move(destination)};
}

std::optional<PreparedJob> PrepareCreateImage(const CliOptions& options, ISetupSystem& system)
{
    auto source = Drive(system, options.source);
    if (!source)
        return std::nullopt;
    if (options.destination.empty()) {
        RefuseError(LoadString(kIdsEnterDestinationPath));
        return std::nullopt;
    }
    std::error_code error;
    const fs::path typed = fs::absolute(options.destination, error);
    const fs::path folder = typed.parent_path();
    if (error || !typed.has_filename() || !fs::is_directory(folder, error)) {
        RefuseError(options.destination + LoadString(kIdsPathMissing));
        return std::nullopt;
    }
    const std::string imagePath = WithImageExtension(typed.string());
    // The image is created or truncated: never over a device or anything but a plain file.
    const fs::file_status existing = fs::status(imagePath, error);
    if (fs::exists(existing) && !fs::is_regular_file(existing)) {
        RefuseError(imagePath + kNotAnImageFile);
        return std::nullopt;
    }
    // The destination record is the disk that receives the file.
    const auto disk = DiskOfPath(system, folder.string());
    if (!disk)
        return std::nullopt;
    auto destination = DriveByNumber(system, disk->driveNumber);
    if (!destination)
        return std::nullopt;
    const auto freeBytes = system.FreeBytes(folder.string());
    if (!freeBytes)
        RefuseError(kFreeSpaceFailed);  // shown, and the job goes on with 0 free bytes
    destination->FreeSpace = freeBytes.value_or(0);
    SetJob(*source, kJobCreateImage, "");
    SetJob(*destination, kJobCreateImage, imagePath);
    // The engine truncates the file when the job starts: an existing one is asked about.
    return PreparedJob{kJobCreateImage, std::move(source), std::move(destination), fs::exists(existing)};
}

std::optional<PreparedJob> PrepareRestoreImage(const CliOptions& options, ISetupSystem& system)
{
    std::error_code error;
    if (options.source.empty() || !fs::exists(options.source, error)) {
        RefuseError(LoadString(kIdsPathMissing));
        return std::nullopt;
    }
    auto destination = Drive(system, options.destination);
    if (!destination)
        return std::nullopt;
    const std::string imagePath = fs::absolute(options.source, error).string();
    if (error) {
        RefuseError(LoadString(kIdsPathMissing));
        return std::nullopt;
    }

    const auto imageDisk = DiskOfPath(system, imagePath);
    if (!imageDisk)
        return std::nullopt;
    if (imageDisk->IsOn(destination->DriveNumber)) {
        Refuse(LoadString(StringId::kCaptionInformation), LoadString(kIdsImageOnDestination), MsgIcon::Information);
        return std::nullopt;
    }
    if (IsSystemDrive(system, destination->DriveNumber))
        return std::nullopt;
    const ImageFileSize image =
        fs::is_regular_file(imagePath, error) ? system.MeasureImageFile(imagePath) : ImageFileSize{};
    if (!image.opened) {
        RefuseError(kImageOpenFailed);
        return std::nullopt;
    }
    if (!image.measured) {
        RefuseError(LoadString(kIdsGetFileSizeFailed));
        return std::nullopt;
    }
    if (ParseDecimal64(destination->Size) < image.bytes) {
        Refuse(LoadString(StringId::kCaptionInformation), LoadString(kIdsImageLargerThanDrive), MsgIcon::Information);
        return std::nullopt;
    }
    // The source record is the disk that holds the image file, carrying its path and size.
    auto source = DriveByNumber(system, imageDisk->driveNumber);
    if (!source)
        return std::nullopt;
    source->ImageSize = image.bytes;
    SetJob(*source, kJobRestoreImage, imagePath);
    SetJob(*destination, kJobRestoreImage, "");
    return PreparedJob{kJobRestoreImage, std::move(source), std::move(destination)};
}

std::optional<PreparedJob> PrepareSurfaceScan(const CliOptions& options, ISetupSystem& system)
{
    auto source = Drive(system, options.source);
    if (!source)
        return std::nullopt;
    SetJob(*source, kJobSurfaceScan, "");
    return PreparedJob{kJobSurfaceScan, std::move(source), nullptr};
}

class SystemSetup final : public ISetupSystem {
public:
    std::optional<int> ResolveDrive(const std::string& argument) override
    {
        return ResolveDriveArgument(argument);
    }
    DriveRecordResult DriveRecord(int driveNumber) override { return LoadDriveRecord(driveNumber); }
    platform::DiskOfPath DiskOfPath(const std::string& path) override
    {
        return platform::DriveNumberOfPath(path);
    }
    std::vector<int> SystemDrives() override { return platform::SystemDriveNumbers(); }
    std::optional<int64_t> FreeBytes(const std::string& path) override
    {
        return platform::FreeBytesOfPath(path);
    }
    ImageFileSize MeasureImageFile(const std::string& path) override
    {
        const platform::OpenResult file =
            platform::SystemDeviceIo().OpenForRead(std::string(platform::kDevicePrefix) + path);
        ImageFileSize image;
        image.opened = file.device != nullptr;
        image.measured = image.opened && file.device->GetSize(image.bytes).ok();
        return image;
    }
};

}  // namespace

ISetupSystem& RealSetupSystem()
{
    static SystemSetup system;
    return system;
}

std::optional<PreparedJob> PrepareJob(const CliOptions& options, ISetupSystem& system)
{
    switch (options.command) {
    case CliCommand::Clone: return PrepareClone(options, system);
    case CliCommand::CreateImage: return PrepareCreateImage(options, system);
    case CliCommand::RestoreImage: return PrepareRestoreImage(options, system);
    case CliCommand::SurfaceScan: return PrepareSurfaceScan(options, system);
    case CliCommand::Help:
    case CliCommand::ListDrives: break;
    }
    return std::nullopt;
}

std::string WithImageExtension(const std::string& path)
{
    const std::string letters = kImageExtensionLetters;
    if (path.size() >= letters.size()) {
        const std::string tail = path.substr(path.size() - letters.size());
        const bool hasExtension = std::equal(tail.begin(), tail.end(), letters.begin(), [](unsigned char a, char b) {
            return std::tolower(a) == b;
        });
        if (hasExtension)
            return path;
    }
    return path + kImageExtension;
}

bool NeedsConfirmation(const PreparedJob& job)
{
    return job.mode == kJobClone || job.mode == kJobRestoreImage ||
           (job.mode == kJobCreateImage && job.replacesImageFile);
}
