// SPDX-License-Identifier: GPL-3.0-or-later
// Job set-up of the command line: the records of each command's job from its arguments, with
// the checks of inventory/JobChecks.h before anything is confirmed.
#include "cli/JobSetup.h"

#include "platform/MessageBox.h"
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
constexpr int kIdsPathMissing = 3058;          // "\nPath does not exist\n..."
constexpr int kIdsEnterDestinationPath = 12078;

constexpr const char* kErrorCaption = "Error";

void RefuseError(const std::string& text)
{
    ShowMessage(kErrorCaption, text, MsgIcon::Error);
}

// Shows the message of a check that did not pass; true when it passed.
bool Passed(const CheckResult& result)
{
    if (result.Go())
        return true;
    const platform::MessageBoxRequest message = MessageFor(result);
    ShowMessage(message.caption, message.text, message.icon);
    return false;
}

// Null when there is no record; the reason has been shown by then, so callers return without a
// message of their own.
std::unique_ptr<PHYSIACALMEDIA> DriveByNumber(ISetupSystem& system, int driveNumber)
{
    DriveRecordResult result = system.DriveRecord(driveNumber);
    if (!result.record)
        RefuseError(result.error);
    // The record is a member of a local, which a plain return would try to copy; a unique_ptr has
    // to be moved out explicitly.
    return std::move(result.record);
}

// Resolves the argument and loads the record. Either step can fail, each with its own message, and
// both failures come back as null.
std::unique_ptr<PHYSIACALMEDIA> Drive(ISetupSystem& system, const std::string& argument)
{
    const auto number = system.ResolveDrive(argument);
    if (!number) {
        RefuseError(argument + " is not an attached whole disk");
        return nullptr;
    }
    return DriveByNumber(system, *number);
}

// Both records of a job carry its mode, but only the side that holds the image file gets a path;
// the other gets an empty one.
void SetJob(PHYSIACALMEDIA& record, int32_t mode, const std::string& imagePath)
{
    record.JobMode = mode;
    record.ImagePath = imagePath;
}

PreparedJob MakeJob(int32_t mode, std::unique_ptr<PHYSIACALMEDIA> source, std::unique_ptr<PHYSIACALMEDIA> destination)
{
    PreparedJob job;
    job.mode = mode;
    job.source = std::move(source);
    job.destination = std::move(destination);
    return job;
}

// The source is settled before the destination is looked at, so a command with two bad drives
// shows one message. The records get their job fields only after CheckClone has passed.
std::optional<PreparedJob> PrepareClone(const CliOptions& options, ISetupSystem& system)
{
    auto source = Drive(system, options.source);
    if (!source)
        return std::nullopt;
    auto destination = Drive(system, options.destination);
    if (!destination || !Passed(CheckClone(system, *source, *destination)))
        return std::nullopt;
    SetJob(*source, kJobClone, "");
    SetJob(*destination, kJobClone, "");
    return MakeJob(kJobClone, std::move(source), std::move(destination));
}

// Goes from the typed path to the disk beneath it: path, target, checks, disk record, and the file
// itself at the end. Each return before HoldImageTarget therefore happens with no file held.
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
    // A relative path has to be made absolute first: "disk" alone has an empty parent, while
    // "/home/u/disk" has the folder "/home/u" to test.
    const fs::path typed = fs::absolute(options.destination, error);
    // The folder must exist, the file need not. A path ending in a slash has no file name and is
    // turned down here too.
    if (error || !typed.has_filename() || !fs::is_directory(typed.parent_path(), error)) {
        RefuseError(options.destination + LoadString(kIdsPathMissing));
        return std::nullopt;
    }
    // The checks and the job take the path where the file really goes: links followed.
    const ImageTarget target = ProbeImageTarget(system, WithImageExtension(typed.string()));
    const CheckResult checked = CheckImageTarget(system, target, *source);
    // Only a refusal ends the job here. A verdict of Ask is kept in checked and travels with the
    // job as its question.
    if (checked.verdict == CheckVerdict::Refuse) {
        // Called for its message alone; the outcome is already known.
        Passed(checked);
        return std::nullopt;
    }
    // The destination record is the disk that receives the file.
    if (!Passed(target.volume))
        return std::nullopt;
    auto destination = DriveByNumber(system, target.disk.driveNumber);
    if (!destination)
        return std::nullopt;
    Passed(target.freeSpace);  // shown, and the job goes on with 0 free bytes
    // Last: the file itself, held for the job from now on.
    HeldImage held = HoldImageTarget(system, target, *source);
    if (!Passed(held.result))
        return std::nullopt;
    // An unknown amount of free space counts as 0.
    destination->FreeSpace = target.freeBytes.value_or(0);
    SetJob(*source, kJobCreateImage, "");
    SetJob(*destination, kJobCreateImage, target.path);
    // The held file moves into the record, so it stays held for as long as the job's destination
    // record lives.
    destination->ImageFile = std::move(held.file);
    // The engine truncates the file when the job starts: an existing one is asked about.
    PreparedJob job = MakeJob(kJobCreateImage, std::move(source), std::move(destination));
    // NeedsConfirmation reads this: a new file is written without asking, an existing one is not.
    job.replacesImageFile = target.exists;
    if (checked.verdict == CheckVerdict::Ask)
        job.question = checked;
    return job;
}

// The image file leads to the source drive: CheckRestore yields the number of the disk that holds
// it, and that disk's record becomes the source. The argument is never resolved as a drive.
std::optional<PreparedJob> PrepareRestoreImage(const CliOptions& options, ISetupSystem& system)
{
    std::error_code error;
    // With an error code exists returns false instead of throwing, so a path that cannot be
    // examined is refused like a missing one.
    if (options.source.empty() || !fs::exists(options.source, error)) {
        RefuseError(LoadString(kIdsPathMissing));
        return std::nullopt;
    }
    auto destination = Drive(system, options.destination);
    if (!destination)
        return std::nullopt;
    // Needs the destination record, so the drive is resolved first. The result also carries the
    // path, size and file that the source record takes below.
    const RestoreSource image = CheckRestore(system, options.source, *destination);
    if (!Passed(image.result))
        return std::nullopt;
    // The source record is the disk that holds the image file, carrying its path and size.
    auto source = DriveByNumber(system, image.imageDrive);
    if (!source)
        return std::nullopt;
    source->ImageSize = image.imageBytes;
    SetJob(*source, kJobRestoreImage, image.path);
    // Copied, because image is const; the local result keeps its own until the function returns.
    source->ImageFile = image.file;
    SetJob(*destination, kJobRestoreImage, "");
    return MakeJob(kJobRestoreImage, std::move(source), std::move(destination));
}

// Has no second drive, so the destination stays null; code that takes a PreparedJob must allow for
// that.
std::optional<PreparedJob> PrepareSurfaceScan(const CliOptions& options, ISetupSystem& system)
{
    auto source = Drive(system, options.source);
    if (!source)
        return std::nullopt;
    SetJob(*source, kJobSurfaceScan, "");
    return MakeJob(kJobSurfaceScan, std::move(source), nullptr);
}

// The command line's drives, and the job checks' questions answered by the system itself.
class SystemSetup final : public ISetupSystem {
public:
    // Resolving drives and loading their records are the command line's own work; the questions of
    // the checks are passed on to m_checks. One object can thus serve both the Prepare functions
    // and the checks they call.
    std::optional<int> ResolveDrive(const std::string& argument) override
    {
        return ResolveDriveArgument(argument);
    }
    DriveRecordResult DriveRecord(int driveNumber) override { return LoadDriveRecord(driveNumber); }
    std::vector<int> SystemDrives() override { return m_checks.SystemDrives(); }
    platform::DiskOfPath DiskOfPath(const std::string& path) override { return m_checks.DiskOfPath(path); }
    std::optional<int64_t> FreeBytes(const std::string& path) override { return m_checks.FreeBytes(path); }
    std::optional<platform::FileSystemInfo> FileSystemOf(const std::string& path) override
    {
        return m_checks.FileSystemOf(path);
    }
    ImageFileSize MeasureImageFile(const std::string& path) override { return m_checks.MeasureImageFile(path); }
    platform::DriveUse UseOfDrive(int driveNumber) override { return m_checks.UseOfDrive(driveNumber); }
    platform::DriveStorage StorageOfDrive(int driveNumber) override { return m_checks.StorageOfDrive(driveNumber); }
    std::optional<platform::FileIdentity> IdentityOfFile(const std::string& path) override
    {
        return m_checks.IdentityOfFile(path);
    }

private:
    // A reference to an object owned elsewhere, which has to outlive this one.
    IJobCheckSystem& m_checks = SystemJobChecks();
};

}  // namespace

ISetupSystem& RealSetupSystem()
{
    // Built on the first call and shared by all later ones, so the reference stays valid until the
    // program ends.
    static SystemSetup system;
    return system;
}

// Gives nullopt for two reasons: a job that was turned down, which has shown its message, and a
// command that has no job, which shows nothing.
std::optional<PreparedJob> PrepareJob(const CliOptions& options, ISetupSystem& system)
{
    switch (options.command) {
    case CliCommand::Clone: return PrepareClone(options, system);
    case CliCommand::CreateImage: return PrepareCreateImage(options, system);
    case CliCommand::RestoreImage: return PrepareRestoreImage(options, system);
    case CliCommand::SurfaceScan: return PrepareSurfaceScan(options, system);
    // Listed by name instead of under a default, so a compiler that checks enum switches can point
    // out a new command not handled here.
    case CliCommand::Help:
    case CliCommand::ListDrives: break;
    }
    return std::nullopt;
}

// Compares the end of the path without regard to case: "disk.HVIM" comes back unchanged, "disk"
// becomes "disk.hvim" and "disk.img" becomes "disk.img.hvim".
std::string WithImageExtension(const std::string& path)
{
    const std::string letters = kImageExtensionLetters;
    // For a path shorter than the extension the subtraction below would wrap round and substr
    // would throw. A path of 2 characters skips the comparison and gets the extension.
    if (path.size() >= letters.size()) {
        const std::string tail = path.substr(path.size() - letters.size());
        // The path's characters are taken as unsigned char because tolower is undefined for
        // negative values, which bytes of a non-ASCII name can be.
        const bool hasExtension = std::equal(tail.begin(), tail.end(), letters.begin(), [](unsigned char a, char b) {
            return std::tolower(a) == b;
        });
        if (hasExtension)
            return path;
    }
    return path + kImageExtension;
}

// True for the jobs that overwrite something: a whole drive in a clone or a restore, an existing
// file in an image job. A surface scan has no destination and is not asked about.
bool NeedsConfirmation(const PreparedJob& job)
{
    return job.mode == kJobClone || job.mode == kJobRestoreImage ||
           (job.mode == kJobCreateImage && job.replacesImageFile);
}
