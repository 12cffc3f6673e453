// SPDX-License-Identifier: GPL-3.0-or-later
// The checks of a job's rescue map and the engine's rescue options.
#include "cli/RescueSetup.h"

#include "inventory/JobChecks.h"
#include "platform/MessageBox.h"
#include "platform/RegularFile.h"
#include "resources/StringIds.h"
#include "resources/StringTable.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr const char* kErrorCaption = "Error";
constexpr const char* kLeftoverRemoved =
    ".new, left by an earlier run that was ended while it replaced the map, was removed; the map is the last one "
    "that run completed.";
// A map larger than this is not one: a real one holds a line per area, well below it.
constexpr size_t kMaxMapBytes = size_t{256} << 20;
// A first map holds its header and one area: well below this.
constexpr size_t kMapProbeBytes = 4096;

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

// A map of ours, or one of ours cut off before its first line was whole (a run killed right
// after it made the file: an empty file holds nothing of anybody's).
bool IsOwnMapText(const std::string& text)
{
    return text.starts_with(kOwnMapFirstLine) || kOwnMapFirstLine.starts_with(text);
}

// What the check of a map's folder writes: as much as a first map takes, and marked as ours,
// so that a run ended right then leaves nothing another run would refuse.
std::string MapProbe()
{
    std::string probe(kOwnMapFirstLine);
    probe += "# A check that the map can be written; removed again.\n";
    probe.resize(kMapProbeBytes, ' ');
    return probe;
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
    // Held from here to the end of the job: locked, so that no other job writes it, and read
    // through the descriptor the job then replaces it with.
    rescue.mapPath = ResolveImagePath(path.string()).value_or(path.string());
    rescue.rescueOrder = true;  // good data first: the passes of engine/RescueOrder.h
    rescue.commandLine = Joined(args);
    rescue.sourceIdentity = SourceIdentity(job);
    const platform::CJobFile::Held held =
        platform::CJobFile::Hold(rescue.mapPath, platform::JobFileLock::Exclusive, true);
    if (!held.file) {
        Refuse("The map cannot be written: " + platform::CJobFile::Describe(held.state, rescue.mapPath, held.code));
        return std::nullopt;
    }
    rescue.mapFile = held.file;
    const bool exists = held.file->Exists();
    if (!options.resume && exists) {
        Refuse(rescue.mapPath + " exists: add --resume to continue the job it maps, or remove it");
        return std::nullopt;
    }
    if (options.resume && !exists) {
        Refuse("There is no map " + rescue.mapPath + " to resume from");
        return std::nullopt;
    }
    // What a run ended while it replaced the map left: ours is removed (the map in place is the
    // last one that run completed), anything else in the way refuses the job.
    bool removed = false;
    const std::string leftover = held.file->ClearLeftover(
        [](const std::string& text) { return IsOwnMapText(text); }, kMaxMapBytes, removed);
    if (!leftover.empty()) {
        Refuse("The map cannot be written: " + leftover);
        return std::nullopt;
    }
    if (removed)
        platform::ShowMessage(LoadString(StringId::kCaptionInformation), rescue.mapPath + kLeftoverRemoved,
                              platform::MsgIcon::Information);
    if (const std::string notWritable = held.file->CheckReplaceable(MapProbe()); !notWritable.empty()) {
        Refuse("The map cannot be written: " + notWritable);
        return std::nullopt;
    }
    if (!options.resume)
        return rescue;

    const platform::RegularFileContent text = held.file->Read(kMaxMapBytes);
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
