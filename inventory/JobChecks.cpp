// SPDX-License-Identifier: GPL-3.0-or-later
// The checks that decide whether a job may start, and the message of each refusal.
#include "inventory/JobChecks.h"

#include "inventory/SizeText.h"
#include "platform/DeviceIo.h"
#include "platform/DrivePaths.h"
#include "resources/StringIds.h"
#include "resources/StringTable.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;
using platform::MessageBoxRequest;
using platform::MsgButtons;
using platform::MsgIcon;

namespace {

// String ids of the set-up pages' messages.
constexpr int kIdsSystemDisk = 122;            // destination holds the running system
constexpr int kIdsPathMissing = 3058;          // "\nPath does not exist\n..."
constexpr int kIdsImageOnDestination = 3059;
constexpr int kIdsGetFileSizeFailed = 3063;
constexpr int kIdsImageLargerThanDrive = 102;

// Fixed texts of the checks.
constexpr const char* kErrorCaption = "Error";
constexpr const char* kInvalidFileHandle = "Invalid file handle";
constexpr const char* kDeviceRequestFailed = "Device I/O request failed";
constexpr const char* kFreeSpaceFailed = "GetFreeDiskSpace Failed";
constexpr const char* kImageOpenFailed = "Failed to Create Destination file Handle";
constexpr const char* kSameDrive = "Source and Destination are same";
constexpr const char* kDestinationTooSmall = "Destination drive is smaller than the source drive";
constexpr const char* kSharedStorage =
    "The source and the destination drive are stored on each other or on the same storage: writing the "
    "destination would change the source.\nPlease select another destination drive.";
// The mount points follow this text one to a line, and kUnmountFirst closes the message.
constexpr const char* kDestinationMounted =
    "File systems of the destination drive are mounted:\n";
constexpr const char* kUnmountFirst = "Unmount them before the drive is written, or select another destination drive.";
constexpr const char* kDestinationHeld =
    "Another program holds the destination drive open (another job, a volume manager, RAID or swap).\n"
    "Close it before the drive is written, or select another destination drive.";
constexpr const char* kDestinationReadOnly =
    "The destination drive is read-only (write-protected) and cannot be written.\n"
    "Please select another destination drive.";
constexpr const char* kNotAPlainFile = " is not a regular file; an image file is never written over anything else";
constexpr const char* kNameTooLong = "The image file name is too long for its file system (at most ";
constexpr const char* kNameTooLongEnd = " bytes):\n";
constexpr const char* kImageBacksSource =
    " is where the source drive keeps its data: writing the image there would destroy the source.\n"
    "Please choose another image file.";
constexpr const char* kImageBacksDestination =
    " is where the destination drive keeps its data: restoring it would write over the image while it is "
    "read.\nPlease select another destination drive.";
constexpr const char* kShorterThanSectorStart = "The image file ";
constexpr const char* kShorterThanSectorMiddle = " is shorter than one sector of the destination drive (";
constexpr const char* kShorterThanSectorEnd = " bytes): there is nothing to restore.";
constexpr const char* kFileSystemLimitStart = "The file system of ";
constexpr const char* kFileSystemLimitMiddle = " cannot hold a file of ";
constexpr const char* kFileSystemLimitLargest = ": its largest file is ";
constexpr const char* kFileSystemLimitEnd = " bytes.\nPlease choose a folder on another file system.";
constexpr const char* kFreeSpaceShortStart = "The image of the source drive takes up to ";
constexpr const char* kFreeSpaceShortMiddle = ", but only ";
constexpr const char* kFreeSpaceShortEnd =
    " is free for it.\nThe image may still fit, since blocks of zeros are left unwritten; if it does not, "
    "the job ends with write errors.\nDo you want to continue?";

// How many links a path may pass through, as the system allows.
constexpr int kMaxLinks = 40;

// Adds the path to a refusal, for the reasons whose message names a file or folder;
// CheckResult::Refused alone leaves it unset.
CheckResult Refused(CheckReason reason, const std::string& path)
{
    CheckResult result = CheckResult::Refused(reason);
    result.path = path;
    return result;
}

MessageBoxRequest Error(const std::string& text)
{
    return {kErrorCaption, text, MsgIcon::Error, MsgButtons::Ok};
}

MessageBoxRequest Information(int textId)
{
    return {LoadString(StringId::kCaptionInformation), LoadString(textId), MsgIcon::Information, MsgButtons::Ok};
}

// Each line ends with a line break, so text appended after the list starts on a line of its own.
std::string Lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += "    " + line + "\n";
    return text;
}

bool Contains(const std::vector<uint64_t>& list, uint64_t value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// An empty list on either side gives false, so a drive with nothing listed beneath it shares
// nothing.
bool AnyIn(const std::vector<uint64_t>& values, const std::vector<uint64_t>& list)
{
    return std::any_of(values.begin(), values.end(), [&](uint64_t value) { return Contains(list, value); });
}

int64_t SizeOf(const PHYSIACALMEDIA& drive)
{
    return ParseDecimal64(drive.Size);
}

// Passes the questions of the checks on to the platform functions. HoldJobFile is not overridden
// here, so calls to it through the interface run the interface's own version.
class SystemChecks final : public IJobCheckSystem {
public:
    std::vector<int> SystemDrives() override { return platform::SystemDriveNumbers(); }
    platform::DiskOfPath DiskOfPath(const std::string& path) override { return platform::DriveNumberOfPath(path); }
    std::optional<int64_t> FreeBytes(const std::string& path) override { return platform::FreeBytesOfPath(path); }
    std::optional<platform::FileSystemInfo> FileSystemOf(const std::string& path) override
    {
        return platform::FileSystemOfPath(path);
    }
    ImageFileSize MeasureImageFile(const std::string& path) override
    {
        const platform::OpenResult file =
            platform::SystemDeviceIo().OpenForRead(std::string(platform::kDevicePrefix) + path);
        ImageFileSize image;
        image.opened = file.device != nullptr;
        // The order matters: without an open device there is nothing to ask for a size. Opened and
        // measured are kept apart because CheckRestore refuses each failure with its own reason.
        image.measured = image.opened && file.device->GetSize(image.bytes).ok();
        return image;
    }
    platform::DriveUse UseOfDrive(int driveNumber) override { return platform::UseOfDrive(driveNumber); }
    platform::DriveStorage StorageOfDrive(int driveNumber) override { return platform::StorageOfDrive(driveNumber); }
    std::optional<platform::FileIdentity> IdentityOfFile(const std::string& path) override
    {
        return platform::IdentityOfFile(path);
    }
};

}  // namespace

// Turns a result into the message box to show. The texts rely on the fields the checks fill in
// besides the reason, such as path, limitBytes, neededBytes and detail, so a check that gives one
// of these reasons has to set them. CheckReason::None leaves the switch and yields an empty
// request.
MessageBoxRequest MessageFor(const CheckResult& result)
{
    switch (result.reason) {
    case CheckReason::None: break;
    case CheckReason::SameDrive: return Error(kSameDrive);
    case CheckReason::DestinationTooSmall: return Error(kDestinationTooSmall);
    case CheckReason::SharedStorage: return Error(kSharedStorage);
    case CheckReason::SystemDisk:
        return {LoadString(StringId::kCaptionWarning), LoadString(kIdsSystemDisk), MsgIcon::Warning, MsgButtons::Ok};
    case CheckReason::DestinationMounted:
        return Error(kDestinationMounted + Lines(result.mountPoints) + kUnmountFirst);
    case CheckReason::DestinationHeld: return Error(kDestinationHeld);
    case CheckReason::DestinationReadOnly: return Error(kDestinationReadOnly);
    case CheckReason::ImageFolderMissing: return Error(result.path + LoadString(kIdsPathMissing));
    case CheckReason::ImageNotPlainFile: return Error(result.path + kNotAPlainFile);
    case CheckReason::ImageNameTooLong:
        return Error(kNameTooLong + std::to_string(result.limitBytes) + kNameTooLongEnd + result.path);
    case CheckReason::ImageVolumeNotFound: return Error(kInvalidFileHandle);
    case CheckReason::ImageVolumeNotOnDisk: return Error(kDeviceRequestFailed);
    case CheckReason::FreeSpaceUnknown: return Error(kFreeSpaceFailed);
    case CheckReason::ImageBacksSource: return Error(result.path + kImageBacksSource);
    case CheckReason::FileSystemLimit:
        return Error(kFileSystemLimitStart + result.path + " (" + result.fileSystem + ")" + kFileSystemLimitMiddle +
                     FormatSizeText(result.neededBytes) + kFileSystemLimitLargest +
                     std::to_string(result.limitBytes) + kFileSystemLimitEnd);
    // The one message here with Yes and No buttons; it belongs to the Ask verdict of
    // CheckImageTarget, which leaves the decision to the user.
    case CheckReason::FreeSpaceShort:
        return {LoadString(StringId::kCaptionConfirmation),
                kFreeSpaceShortStart + FormatSizeText(result.neededBytes) + kFreeSpaceShortMiddle +
                    FormatSizeText(result.availableBytes) + kFreeSpaceShortEnd,
                MsgIcon::Question, MsgButtons::YesNo};
    // The string is used without a path in front of it, unlike for ImageFolderMissing, because
    // CheckRestore gives this refusal without a path.
    case CheckReason::ImageMissing: return Error(LoadString(kIdsPathMissing));
    case CheckReason::ImageOnDestination: return Information(kIdsImageOnDestination);
    case CheckReason::ImageOpenFailed: return Error(kImageOpenFailed);
    case CheckReason::ImageSizeFailed: return Error(LoadString(kIdsGetFileSizeFailed));
    case CheckReason::ImageLargerThanDrive: return Information(kIdsImageLargerThanDrive);
    case CheckReason::ImageBacksDestination: return Error(result.path + kImageBacksDestination);
    case CheckReason::ImageShorterThanSector:
        return Error(kShorterThanSectorStart + result.path + kShorterThanSectorMiddle +
                     std::to_string(result.limitBytes) + kShorterThanSectorEnd);
    case CheckReason::ImageInUse:
        return Error(platform::CJobFile::Describe(platform::JobFileState::InUse, result.path, 0));
    // The text was composed by HoldRefusal, where the state and error code of the failed hold were
    // still at hand.
    case CheckReason::ImageFileRefused: return Error(result.detail);
    }
    return {};
}

// The object is created at the first call and lives until the program ends, so callers may keep
// the reference.
IJobCheckSystem& SystemJobChecks()
{
    static SystemChecks system;
    return system;
}

// The running system can be spread over several disks, so the destination is compared with each
// number in the list.
CheckResult CheckSystemDisk(IJobCheckSystem& system, int destinationDrive)
{
    const std::vector<int> systemDrives = system.SystemDrives();
    if (std::find(systemDrives.begin(), systemDrives.end(), destinationDrive) != systemDrives.end())
        return CheckResult::Refused(CheckReason::SystemDisk);
    return {};
}

// Mounted file systems come first because their message can list what to unmount. Only the first
// obstacle is reported: a drive that is both mounted and read-only is refused as mounted.
CheckResult CheckDestinationInUse(IJobCheckSystem& system, int destinationDrive)
{
    const platform::DriveUse use = system.UseOfDrive(destinationDrive);
    if (!use.mountPoints.empty()) {
        CheckResult result = CheckResult::Refused(CheckReason::DestinationMounted);
        result.mountPoints = use.mountPoints;
        return result;
    }
    if (use.heldByOther)
        return CheckResult::Refused(CheckReason::DestinationHeld);
    if (use.readOnly)
        return CheckResult::Refused(CheckReason::DestinationReadOnly);
    return {};
}

// Refuses a pair of drives where writing one would change the other, as with a virtual drive whose
// data lies on the second drive.
CheckResult CheckSharedStorage(IJobCheckSystem& system, int sourceDrive, int destinationDrive)
{
    const platform::DriveStorage source = system.StorageOfDrive(sourceDrive);
    const platform::DriveStorage destination = system.StorageOfDrive(destinationDrive);
    const bool sharedFile = std::any_of(source.filesBeneath.begin(), source.filesBeneath.end(), [&](const auto& file) {
        return std::find(destination.filesBeneath.begin(), destination.filesBeneath.end(), file) !=
               destination.filesBeneath.end();
    });
    // The first test finds a source stored on the destination, the second a destination stored on
    // the source, the third a device that lies beneath both. A file beneath both counts as well.
    // If the source has device 7 and the destination lists 7 beneath it, the second test refuses.
    if (AnyIn(destination.devices, source.devicesBeneath) || AnyIn(source.devices, destination.devicesBeneath) ||
        AnyIn(source.devicesBeneath, destination.devicesBeneath) || sharedFile)
        return CheckResult::Refused(CheckReason::SharedStorage);
    return {};
}

// The caller passes the reason, since the same test serves the source of an imaging job and the
// destination of a restore.
CheckResult CheckFileBacksDrive(IJobCheckSystem& system, const std::string& path, int driveNumber, CheckReason reason)
{
    const auto file = system.IdentityOfFile(path);
    // A file that cannot be identified cannot be matched with a drive's storage, so this check
    // lets it pass.
    if (!file)
        return {};
    const platform::DriveStorage storage = system.StorageOfDrive(driveNumber);
    if (std::find(storage.filesBeneath.begin(), storage.filesBeneath.end(), *file) != storage.filesBeneath.end())
        return Refused(reason, path);
    return {};
}

// Checks a copy from drive to drive. The two comparisons of the records come first, since they
// need no question to the system.
CheckResult CheckClone(IJobCheckSystem& system, const PHYSIACALMEDIA& source, const PHYSIACALMEDIA& destination)
{
    if (source.DriveNumber == destination.DriveNumber)
        return CheckResult::Refused(CheckReason::SameDrive);
    // Equal sizes pass: the page's list offers every drive at least as large as the source.
    if (SizeOf(destination) < SizeOf(source))
        return CheckResult::Refused(CheckReason::DestinationTooSmall);
    // All three checks run while the list is built, even if the first one refuses. The loop then
    // returns the first refusal in list order, so the order decides which message the user sees.
    for (CheckResult result : {CheckSystemDisk(system, destination.DriveNumber),
                               CheckSharedStorage(system, source.DriveNumber, destination.DriveNumber),
                               CheckDestinationInUse(system, destination.DriveNumber)})
        if (!result.Go())
            return result;
    return {};
}

// Follows the links at the end of the path by hand, so that a link to a file not created yet leads
// to the place where that file would appear. Returns nullopt when the path cannot be followed.
std::optional<std::string> ResolveImagePath(const std::string& path)
{
    std::error_code error;
    fs::path current = fs::absolute(path, error);
    if (error)
        return std::nullopt;
    for (int links = 0;; ++links) {
        // symlink_status looks at the link itself, where status would look at its target. The
        // result for a name that does not exist can come with an error code set, so it has to be
        // tested before the general error check.
        const fs::file_status status = fs::symlink_status(current, error);
        // A file not created yet; a name too long for its file system is judged later.
        if (status.type() == fs::file_type::not_found || error == std::errc::filename_too_long)
            break;
        if (error)
            return std::nullopt;
        if (!fs::is_symlink(status))
            break;
        // Forty links are followed and the forty-first is refused, which also ends a circle of
        // links.
        if (links == kMaxLinks)
            return std::nullopt;
        const fs::path target = fs::read_symlink(current, error);
        if (error)
            return std::nullopt;
        // A relative target counts from the folder of the link, not from the working directory:
        // /data/a.img pointing to ../big/b.img gives /data/../big/b.img. The dots are removed when
        // the folder is made canonical.
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    // A path ending in a slash has no file name to put back behind its folder, so it is returned
    // as it stands.
    if (!current.has_filename())
        return current.string();
    // Links among the folders are resolved here. The last name is left out, because the loop has
    // already followed it to something that is no link or does not exist.
    const fs::path folder = fs::weakly_canonical(current.parent_path(), error);
    if (error)
        return std::nullopt;
    return (folder / current.filename()).string();
}

// Collects what is known about the image file's place without refusing anything itself. Problems
// with the volume or the free space are stored in the volume and freeSpace results;
// CheckImageTarget looks at neither, so they have to be read from the target.
ImageTarget ProbeImageTarget(IJobCheckSystem& system, const std::string& imagePath)
{
    ImageTarget target;
    target.typedPath = imagePath;
    std::error_code error;
    const std::optional<std::string> resolved = ResolveImagePath(imagePath);
    target.resolved = resolved.has_value();
    // When the path cannot be resolved, the absolute path stands in so that the fields below still
    // get values. CheckImageTarget then refuses the target by its resolved flag.
    target.path = resolved ? *resolved : fs::absolute(imagePath, error).string();
    target.folder = fs::path(target.path).parent_path().string();

    const fs::file_status status = fs::status(target.path, error);
    target.exists = fs::exists(status);
    target.existingIsPlainFile = fs::is_regular_file(status);
    // The identities of the file and its folder are noted so that HoldImageTarget can tell whether
    // the name still leads to the same things.
    target.existingIdentity = platform::IdentityOfFile(target.path);
    target.folderIdentity = platform::IdentityOfFile(target.folder);
    if (target.existingIsPlainFile) {
        const auto bytes = fs::file_size(target.path, error);
        // A size that cannot be read counts as 0, so CheckImageTarget adds no space for the old
        // file.
        target.existingBytes = error ? 0 : static_cast<int64_t>(bytes);
    }

    // The folder is asked about rather than the file, since the file may not exist yet. The same
    // goes for the free space.
    target.disk = system.DiskOfPath(target.folder);
    switch (target.disk.error) {
    case platform::VolumeError::None: break;
    case platform::VolumeError::VolumeNotFound:
        target.volume = CheckResult::Refused(CheckReason::ImageVolumeNotFound);
        break;
    case platform::VolumeError::NotOnDisk: target.volume = CheckResult::Refused(CheckReason::ImageVolumeNotOnDisk); break;
    }
    target.freeBytes = system.FreeBytes(target.folder);
    if (!target.freeBytes)
        target.freeSpace = CheckResult::Refused(CheckReason::FreeSpaceUnknown);
    return target;
}

// Judges the target from what ProbeImageTarget collected, in order from a path that cannot be used
// to space that may not suffice. The question about free space comes last, so the user is not
// asked to confirm a job that one of these checks would refuse anyway.
CheckResult CheckImageTarget(IJobCheckSystem& system, const ImageTarget& target, const PHYSIACALMEDIA& source)
{
    std::error_code error;
    if (!target.resolved || !fs::is_directory(target.folder, error))
        return Refused(CheckReason::ImageFolderMissing, target.typedPath);
    if (target.exists && !target.existingIsPlainFile)
        return Refused(CheckReason::ImageNotPlainFile, target.path);
    // The job's destination record would be the source drive itself, which the job refuses.
    if (target.disk.error == platform::VolumeError::None && target.disk.driveNumber == source.DriveNumber)
        return CheckResult::Refused(CheckReason::SameDrive);

    const std::optional<platform::FileSystemInfo> fileSystem = system.FileSystemOf(target.folder);
    if (fileSystem) {
        // The lengths are bytes, not characters: a letter such as ü takes two bytes in UTF-8 and
        // so uses up two of the limit.
        const auto nameBytes = static_cast<int64_t>(fs::path(target.path).filename().string().size());
        const auto pathBytes = static_cast<int64_t>(target.path.size());
        // The name limit may be reached but the path limit may not. With 255 and 4096, a name of
        // 255 bytes and a path of 4095 pass, while a path of 4096 is refused with 4095 given as
        // the most allowed. If both are too long, the name's limit is reported.
        if (nameBytes > fileSystem->maxNameBytes || pathBytes >= fileSystem->maxPathBytes) {
            CheckResult result = Refused(CheckReason::ImageNameTooLong, target.path);
            result.limitBytes = nameBytes > fileSystem->maxNameBytes ? fileSystem->maxNameBytes
                                                                     : fileSystem->maxPathBytes - 1;
            return result;
        }
    }
    if (target.exists) {
        const CheckResult backs =
            CheckFileBacksDrive(system, target.path, source.DriveNumber, CheckReason::ImageBacksSource);
        if (!backs.Go())
            return backs;
    }

    const int64_t imageBytes = SizeOf(source);
    // A file system without a stated largest file size skips this test, and an image of exactly
    // the largest size passes. The source's full size is compared, since the image can grow to
    // that.
    if (fileSystem && fileSystem->maxFileBytes && imageBytes > *fileSystem->maxFileBytes) {
        CheckResult result = Refused(CheckReason::FileSystemLimit, target.folder);
        result.fileSystem = fileSystem->type;
        result.limitBytes = *fileSystem->maxFileBytes;
        result.neededBytes = imageBytes;
        return result;
    }
    // The file the job replaces frees its space when the job truncates it.
    if (target.freeBytes) {
        // With 100 bytes free and an old image of 30, a source of 120 passes, since 130 are
        // available. Without the old file's share the user would be asked for no reason.
        const int64_t available = *target.freeBytes + (target.existingIsPlainFile ? target.existingBytes : 0);
        if (available < imageBytes) {
            // This is a question rather than a refusal, because an image with unwritten blocks of
            // zeros can take less space than the source's size.
            CheckResult result = CheckResult::Of(CheckVerdict::Ask, CheckReason::FreeSpaceShort);
            result.path = target.path;
            result.neededBytes = imageBytes;
            result.availableBytes = available;
            return result;
        }
    }
    return {};
}

namespace {

// What holding the job's image file answered, as a check's result.
CheckResult HoldRefusal(const platform::CJobFile::Held& held, const std::string& path)
{
    // A file in use has its own reason, for which MessageFor composes the text. For other states
    // the text is made here, because the result keeps neither the state nor the code.
    if (held.state == platform::JobFileState::InUse)
        return Refused(CheckReason::ImageInUse, path);
    CheckResult result = Refused(CheckReason::ImageFileRefused, path);
    result.detail = platform::CJobFile::Describe(held.state, path, held.code);
    return result;
}

// Builds an answer without a file, so that a change noticed by the checks is worded like one
// reported by the hold itself.
CheckResult ChangedSinceChecked(const std::string& path)
{
    return HoldRefusal({nullptr, platform::JobFileState::Changed, 0}, path);
}

// Whether the held file is the backing store of the drive, judged by the open descriptor.
bool HeldFileBacksDrive(IJobCheckSystem& system, const platform::CJobFile& file, int driveNumber)
{
    // A file that does not exist yet has no identity to compare and cannot be what a drive is
    // stored on.
    if (!file.Exists())
        return false;
    const platform::FileIdentity identity{file.Identity().device, file.Identity().inode};
    const platform::DriveStorage storage = system.StorageOfDrive(driveNumber);
    return std::find(storage.filesBeneath.begin(), storage.filesBeneath.end(), identity) != storage.filesBeneath.end();
}

}  // namespace

// Takes hold of the image file after CheckImageTarget has passed it, and confirms that it is still
// the file that was checked. The lock is exclusive because the image will be written, whereas
// CheckRestore takes a shared one for reading.
HeldImage HoldImageTarget(IJobCheckSystem& system, const ImageTarget& target, const PHYSIACALMEDIA& source)
{
    HeldImage image;
    platform::CJobFile::Held held = system.HoldJobFile(target.path, platform::JobFileLock::Exclusive, true);
    if (!held.file) {
        // A name that has come to stand for something other than a regular file gets the same
        // message as in CheckImageTarget.
        image.result = held.state == platform::JobFileState::NotRegular ? Refused(CheckReason::ImageNotPlainFile, target.path)
                                                                         : HoldRefusal(held, target.path);
        return image;
    }
    // What the checks looked at must be what is held: a file that came or went, or another
    // file under the name, is not.
    if (held.file->Exists() != target.exists || held.file->FolderIdentity() != target.folderIdentity ||
        (target.existingIdentity && (held.file->Identity().device != target.existingIdentity->device ||
                                     held.file->Identity().inode != target.existingIdentity->inode))) {
        // If the probe found no file and another program has created one since, Exists differs and
        // the job is refused instead of overwriting it. Device and inode are compared together,
        // because an inode number is unique only within its own file system.
        image.result = ChangedSinceChecked(target.path);
        return image;
    }
    // CheckImageTarget made this test by path, before the file was held; here it is repeated on
    // the file that will be written.
    if (HeldFileBacksDrive(system, *held.file, source.DriveNumber)) {
        image.result = Refused(CheckReason::ImageBacksSource, target.path);
        return image;
    }
    // The file is handed over only after every comparison has passed, so a refused result carries
    // no file.
    image.file = std::move(held.file);
    return image;
}

// Checks a restore and, if nothing stands in its way, returns the image file held open for the
// job. The tests on the path come first, then the hold, then the tests that need the held file's
// identity and size.
RestoreSource CheckRestore(IJobCheckSystem& system, const std::string& imagePath, const PHYSIACALMEDIA& destination,
                           OffDiskImages offDisk)
{
    RestoreSource source;
    std::error_code error;
    source.path = fs::absolute(imagePath, error).string();
    // Returns a copy of source with the fields set up to that point. The file is moved in after
    // the last use of this function, so a refusal holds none.
    const auto refuse = [&source](CheckResult result) {
        source.result = std::move(result);
        return source;
    };
    // Emptiness is tested on the path as typed, since source.path has already been through
    // fs::absolute.
    if (imagePath.empty() || error || !fs::exists(source.path, error))
        return refuse(CheckResult::Refused(CheckReason::ImageMissing));
    // The job reads where the path leads: the file is opened in its folder without following a link.
    if (const std::optional<std::string> resolved = ResolveImagePath(source.path))
        source.path = *resolved;
    // What the checks below look at; the file the job is given must be this one.
    const std::optional<platform::FileIdentity> checked = platform::IdentityOfFile(source.path);

    const platform::DiskOfPath disk = system.DiskOfPath(source.path);
    switch (disk.error) {
    case platform::VolumeError::None: source.imageDrive = disk.driveNumber; break;
    case platform::VolumeError::VolumeNotFound: return refuse(CheckResult::Refused(CheckReason::ImageVolumeNotFound));
    case platform::VolumeError::NotOnDisk:
        // With off-disk images allowed, an image on a network share, for example, goes on to the
        // later checks and imageDrive keeps its initial value.
        if (offDisk == OffDiskImages::Refuse)
            return refuse(CheckResult::Refused(CheckReason::ImageVolumeNotOnDisk));
        break;
    }
    // The disk is compared only if the lookup succeeded; an image that lies on no disk cannot be
    // on the destination.
    if (disk.error == platform::VolumeError::None && disk.IsOn(destination.DriveNumber))
        return refuse(CheckResult::Refused(CheckReason::ImageOnDestination));
    if (CheckResult result = CheckSystemDisk(system, destination.DriveNumber); !result.Go())
        return refuse(result);
    // Something other than a regular file, such as a folder or a pipe, is not opened at all and
    // ends in the refusal below.
    const ImageFileSize image =
        fs::is_regular_file(source.path, error) ? system.MeasureImageFile(source.path) : ImageFileSize{};
    if (!image.opened)
        return refuse(CheckResult::Refused(CheckReason::ImageOpenFailed));
    // From here on the file is the one the job reads: held, and measured through its descriptor.
    platform::CJobFile::Held held = system.HoldJobFile(source.path, platform::JobFileLock::Shared, false);
    if (held.state == platform::JobFileState::InUse)
        return refuse(HoldRefusal(held, source.path));
    if (!held.file)
        return refuse(CheckResult::Refused(CheckReason::ImageOpenFailed));
    // The path was looked up before the file was held, so the name could have been given to
    // another file in between. If no identity could be read at that time, the job is refused as
    // well, because nothing shows that the two are the same.
    if (!checked || checked->device != held.file->Identity().device || checked->inode != held.file->Identity().inode)
        return refuse(ChangedSinceChecked(source.path));
    // The failed measurement is reported only now, so that a file in use or exchanged is named as
    // such first.
    if (!image.measured)
        return refuse(CheckResult::Refused(CheckReason::ImageSizeFailed));
    // The size is read again from the held file instead of taken from image.bytes, which was
    // measured before the lock.
    source.imageBytes = held.file->Size();
    if (source.imageBytes < 0)
        return refuse(CheckResult::Refused(CheckReason::ImageSizeFailed));
    // An image exactly as large as the drive passes.
    if (SizeOf(destination) < source.imageBytes)
        return refuse(CheckResult::Refused(CheckReason::ImageLargerThanDrive));
    const int64_t sectorBytes = ParseDecimal64(destination.BytesPerSector);
    // An image of 512 bytes is refused for a drive with 4096-byte sectors. A sector size of 0
    // tells nothing, so the test is skipped.
    if (sectorBytes > 0 && source.imageBytes < sectorBytes) {
        CheckResult shorter = Refused(CheckReason::ImageShorterThanSector, source.path);
        shorter.limitBytes = sectorBytes;
        return refuse(shorter);
    }
    // A last part of the image that is no whole sector of any drive is not part of the job.
    source.trailingBytes = source.imageBytes % kSmallestSectorBytes;
    if (HeldFileBacksDrive(system, *held.file, destination.DriveNumber))
        return refuse(Refused(CheckReason::ImageBacksDestination, source.path));
    // The storage test is made a second time by path, next to the one on the held file. As in
    // CheckClone, both checks run before the loop looks at the first result.
    for (CheckResult result :
         {CheckFileBacksDrive(system, source.path, destination.DriveNumber, CheckReason::ImageBacksDestination),
          CheckDestinationInUse(system, destination.DriveNumber)})
        if (!result.Go())
            return refuse(result);
    source.file = std::move(held.file);
    return source;
}
