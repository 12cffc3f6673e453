// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Test doubles for the drive inventory: a drive description and a device layer that only
// knows drive sizes.
#include "platform/DeviceIo.h"
#include "platform/DriveProperties.h"

#include <map>
#include <string>
#include <vector>

namespace inventorytest {

class FakeDriveSource final : public platform::IDrivePropertySource {
public:
    platform::DriveSourceStatus status = platform::DriveSourceStatus::Ready;
    std::vector<platform::DriveProperties> drives;
    int reads = 0;

    platform::DriveSourceStatus ReadDrives(std::vector<platform::DriveProperties>& out) override
    {
        ++reads;
        out = status == platform::DriveSourceStatus::Ready ? drives
                                                           : std::vector<platform::DriveProperties>{};
        return status;
    }
};

// Drives answer their size by name; a name it does not know cannot be opened, a name
// mapped to a negative size opens but refuses the size request.
class SizeOnlyDeviceIo final : public platform::IDeviceIo {
public:
    std::map<std::string, int64_t> sizes;
    std::vector<std::string> opened;

    platform::OpenResult OpenForRead(const std::string& name) override
    {
        opened.push_back(name);
        const auto it = sizes.find(name);
        if (it == sizes.end())
            return {nullptr, {platform::IoError::NotFound, 2}};
        return {std::make_unique<SizedDevice>(it->second), platform::IoStatus::Success()};
    }
    platform::OpenResult OpenDriveForWrite(const std::string&) override { return Refused(); }
    platform::OpenResult OpenImageForWrite(const std::string&, platform::ImageOpen) override
    {
        return Refused();
    }
    std::string ErrorText(int code) override { return "error " + std::to_string(code); }

private:
    class SizedDevice final : public platform::IDevice {
    public:
        explicit SizedDevice(int64_t size) : m_size(size) {}
        platform::IoStatus ReadAt(uint64_t, void*, size_t) override { return Failed(); }
        platform::IoStatus WriteAt(uint64_t, const void*, size_t) override { return Failed(); }
        platform::IoStatus Flush() override { return Failed(); }
        platform::IoStatus GetGeometry(platform::DiskGeometry&) override { return Failed(); }
        platform::IoStatus GetSize(int64_t& bytes) override
        {
            if (m_size < 0)
                return Failed();
            bytes = m_size;
            return platform::IoStatus::Success();
        }

    private:
        static platform::IoStatus Failed() { return {platform::IoError::Failed, 5}; }
        int64_t m_size;
    };

    static platform::OpenResult Refused() { return {nullptr, {platform::IoError::Failed, 13}}; }
};

}  // namespace inventorytest
