#pragma once
// Job set-up of the command line: the job records and the checks that the set-up pages make
// before a job may start. A failed check shows its message box (platform/MessageBox.h) and
// the job is refused.
#include "cli/CommandLine.h"
#include "cli/DriveRecords.h"
#include "inventory/PhysicalMedia.h"
#include "platform/Volumes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct ImageFileSize {
    bool opened = false;    // the file could be opened for reading
    bool measured = false;  // and its size be read
    int64_t bytes = 0;
};

// What the set-up needs from the system; tests replace it.
class ISetupSystem {
public:
    virtual ~ISetupSystem() = default;
    virtual std::optional<int> ResolveDrive(const std::string& argument) = 0;
    virtual DriveRecordResult DriveRecord(int driveNumber) = 0;
    virtual platform::DiskOfPath DiskOfPath(const std::string& path) = 0;
    // Every disk the running system's root file system lies on.
    virtual std::vector<int> SystemDrives() = 0;
    virtual std::optional<int64_t> FreeBytes(const std::string& path) = 0;
    // The image file's size, through the same read-only open the engine uses.
    virtual ImageFileSize MeasureImageFile(const std::string& path) = 0;
};

// The system's own services.
ISetupSystem& RealSetupSystem();

// A job ready for the engine: the records the progress page would get.
struct PreparedJob {
    int32_t mode = 0;
    std::unique_ptr<PHYSIACALMEDIA> source;
    std::unique_ptr<PHYSIACALMEDIA> destination;  // null for a surface scan
    bool replacesImageFile = false;  // image creation: the file exists and will be truncated
};

// The job of a command; nullopt when it is refused (its message has been shown).
std::optional<PreparedJob> PrepareJob(const CliOptions& options, ISetupSystem& system);

// The image file name of a typed path: ".hvim" is appended unless the path's last four
// characters are "hvim" in any case.
std::string WithImageExtension(const std::string& path);

// Whether the job overwrites a drive or an existing image file and must be confirmed first.
bool NeedsConfirmation(const PreparedJob& job);
