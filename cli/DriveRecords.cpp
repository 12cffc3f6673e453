#include "cli/DriveRecords.h"

#include "platform/DeviceIo.h"
#include "platform/DrivePaths.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

namespace {

constexpr const char* kDriveNamePrefix = "Drive #  ";

std::optional<int> PlainNumber(const std::string& text)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<int> AttachedDrive(int driveNumber)
{
    if (!platform::DeviceNodeForDrive(driveNumber))
        return std::nullopt;
    return driveNumber;
}

}  // namespace

std::optional<int> ResolveDriveArgument(const std::string& argument)
{
    if (const auto number = PlainNumber(argument))
        return AttachedDrive(*number);
    if (const auto number = platform::ParseDrivePath(argument))
        return AttachedDrive(*number);
    std::error_code error;
    const std::filesystem::path node = std::filesystem::canonical(argument, error);
    if (error)
        return std::nullopt;
    return platform::DriveNumberForDeviceNode(node.string());
}

DriveRecordResult LoadDriveRecord(int driveNumber)
{
    platform::IDeviceIo& io = platform::SystemDeviceIo();
    const std::string path = platform::DrivePath(driveNumber);
    const platform::OpenResult opened = io.OpenForRead(path);
    if (!opened.device)
        return {nullptr, "cannot open drive " + std::to_string(driveNumber) + ": " + io.ErrorText(opened.status.code)};

    int64_t size = 0;
    if (const platform::IoStatus status = opened.device->GetSize(size); !status)
        return {nullptr, "cannot read the size of drive " + std::to_string(driveNumber) + ": " + io.ErrorText(status.code)};
    platform::DiskGeometry geometry;
    if (const platform::IoStatus status = opened.device->GetGeometry(geometry); !status)
        return {nullptr, "cannot read the geometry of drive " + std::to_string(driveNumber) + ": " + io.ErrorText(status.code)};
    if (geometry.bytesPerSector == 0 || size <= 0)
        return {nullptr, "drive " + std::to_string(driveNumber) + " reports no sectors"};

    auto record = std::make_unique<PHYSIACALMEDIA>();
    record->DriveName = kDriveNamePrefix + std::to_string(driveNumber);
    record->DriveNumber = driveNumber;
    record->Size = std::to_string(size);
    record->BytesPerSector = std::to_string(geometry.bytesPerSector);
    record->TotalSectors = std::to_string(size / geometry.bytesPerSector);
    record->TotalCylinders = std::to_string(geometry.cylinders);
    return {std::move(record), {}};
}
