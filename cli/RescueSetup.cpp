// The checks of a job's rescue map and the engine's rescue options.
#include "cli/RescueSetup.h"

#include "platform/RegularFile.h"
#include "platform/MessageBox.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr const char* kErrorCaption = "Error";
// A map larger than this is not one: a real one holds a line per area, well below it.
constexpr size_t kMaxMapBytes = size_t{256} << 20;

void Refuse(const std::string& text)
{
    platform::ShowMessage(kErrorCaption, text, platform::MsgIcon::Error);
}

std::string Joined(const std::vector<std::string>& args)
{
    std::string text = "mirrorwell-cli";
    for (const std::string& arg : args)
        text += " " + arg;
    return text;
}

}  // namespace

std::string SourceIdentity(const PreparedJob& job)
{
    const PHYSIACALMEDIA& source = *job.source;
    if (job.mode == kJobRestoreImage)
        return "image " + source.ImagePath + ", " + std::to_string(source.ImageSize) + " bytes";
    return "drive " + source.Model + " serial " + source.SerialNumber + ", " + source.Size + " bytes";
}

std::optional<RescueOptions> PrepareRescue(const CliOptions& options, PreparedJob& job,
                                           const std::vector<std::string>& args)
{
    RescueOptions rescue;
    rescue.verify = options.verify;
    if (options.mapPath.empty()) {
        if (options.resume) {
            Refuse("--resume needs the map of the job it continues: give it with --map FILE");
            return std::nullopt;
        }
        return rescue;
    }
    std::error_code error;
    const fs::path path = fs::absolute(options.mapPath, error);
    if (error) {
        Refuse(options.mapPath + ": " + error.message());
        return std::nullopt;
    }
    rescue.mapPath = path.string();
    rescue.rescueOrder = true;  // good data first: the passes of engine/RescueOrder.h
    rescue.commandLine = Joined(args);
    rescue.sourceIdentity = SourceIdentity(job);
    const bool exists = fs::exists(fs::symlink_status(path, error));
    if (!options.resume && exists) {
        Refuse(rescue.mapPath + " exists: add --resume to continue the job it maps, or remove it");
        return std::nullopt;
    }
    if (options.resume && !exists) {
        Refuse("There is no map " + rescue.mapPath + " to resume from");
        return std::nullopt;
    }
    if (const std::string notWritable = platform::CheckReplaceable(rescue.mapPath); !notWritable.empty()) {
        Refuse("The map cannot be written: " + notWritable);
        return std::nullopt;
    }
    if (!options.resume)
        return rescue;

    const platform::RegularFileContent text = platform::ReadRegularFile(rescue.mapPath, kMaxMapBytes);
    if (text.result != platform::RegularFileRead::Read) {
        Refuse("The map cannot be read: " + rescue.mapPath +
               (text.result == platform::RegularFileRead::NotRegular ? " is not a regular file"
                : text.result == platform::RegularFileRead::TooLarge ? " is too large for a map"
                                                                      : ": it cannot be opened or read"));
        return std::nullopt;
    }
    CRescueMap::Parsed parsed = CRescueMap::Parse(text.bytes);
    if (!parsed.map) {
        Refuse(rescue.mapPath + " is not a usable map: " + parsed.error);
        return std::nullopt;
    }
    if (!parsed.source.empty() && parsed.source != rescue.sourceIdentity) {
        Refuse(rescue.mapPath + " is the map of another source (" + parsed.source + "), not of " +
               rescue.sourceIdentity);
        return std::nullopt;
    }
    if (job.mode == kJobCreateImage) {
        if (!job.replacesImageFile) {
            Refuse("There is no image file " + job.destination->ImagePath + " to resume");
            return std::nullopt;
        }
        job.replacesImageFile = false;  // written into, not truncated
    }
    rescue.resumeFrom = std::move(parsed.map);
    rescue.resumeFingerprint = parsed.fingerprint;
    return rescue;
}
