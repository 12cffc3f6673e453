// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A described system for the job checks (inventory/JobChecks.h): the test says which disks
// run the system, which disk holds every path, how much is free, what uses each drive, what
// each drive is stored on and which file is which. Folders and files themselves are the test's
// real temporary ones; an image file's size is read from it.
#include "inventory/JobChecks.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mwtest {

// Interface: IJobCheckSystem, or an interface built on it that the test completes.
template <typename Interface = IJobCheckSystem>
class DescribedJobChecksFor : public Interface {
public:
    std::vector<int> systemDrives;
    platform::DiskOfPath diskOfEveryPath{platform::VolumeError::None, 9, {}};
    std::optional<int64_t> freeBytes = int64_t{1} << 40;
    std::optional<platform::FileSystemInfo> fileSystem = platform::FileSystemInfo{};
    std::map<int, platform::DriveUse> driveUse;
    std::map<int, platform::DriveStorage> storage;
    std::map<std::string, platform::FileIdentity> files;  // by the path the checks ask about

    std::vector<int> SystemDrives() override { return systemDrives; }
    platform::DiskOfPath DiskOfPath(const std::string&) override { return diskOfEveryPath; }
    std::optional<int64_t> FreeBytes(const std::string&) override { return freeBytes; }
    std::optional<platform::FileSystemInfo> FileSystemOf(const std::string&) override { return fileSystem; }
    ImageFileSize MeasureImageFile(const std::string& path) override
    {
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        if (error)
            return {};
        return {true, true, static_cast<int64_t>(size)};
    }
    platform::DriveUse UseOfDrive(int driveNumber) override { return driveUse[driveNumber]; }
    platform::DriveStorage StorageOfDrive(int driveNumber) override { return storage[driveNumber]; }
    std::optional<platform::FileIdentity> IdentityOfFile(const std::string& path) override
    {
        const auto found = files.find(path);
        return found == files.end() ? std::nullopt : std::optional<platform::FileIdentity>(found->second);
    }
};

using DescribedJobChecks = DescribedJobChecksFor<>;

}  // namespace mwtest
