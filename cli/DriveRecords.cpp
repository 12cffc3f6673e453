// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/DriveRecords.h"

#include "inventory/DriveEnumeration.h"
#include "platform/DrivePaths.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

namespace {

std::optional<int> PlainNumber(const std::string& text)
{
    // Digits only, because from_chars would also take a leading minus sign. An empty text, "-3" or
    // "3a" gives nullopt, and ResolveDriveArgument goes on to the other forms.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A run of digits too large for an int, such as 99999999999, ends here with an out-of-range
    // error.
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

// The forms are tried in a fixed order: number, drive path, device node. The first form that
// parses decides: "3" with no drive 3 attached gives nullopt and is not tried as a file name.
std::optional<int> ResolveDriveArgument(const std::string& argument)
{
    if (const auto number = PlainNumber(argument))
        return AttachedDrive(*number);
    if (const auto number = platform::ParseDrivePath(argument))
        return AttachedDrive(*number);
    std::error_code error;
    // canonical follows symbolic links and fails on a path that does not exist, so a by-id link
    // arrives below as the node it points to.
    const std::filesystem::path node = std::filesystem::canonical(argument, error);
    if (error)
        return std::nullopt;
    return platform::DriveNumberForDeviceNode(node.string());
}

DriveRecordResult LoadDriveRecord(int driveNumber)
{
    // The same enumeration as the set-up pages', so both see the same drives and records.
    DriveList drives;
    if (LoadDrives(drives) != 1)
        return {nullptr, "the drives could not be enumerated"};
    const std::string drive = "drive " + std::to_string(driveNumber);
    for (const auto& record : drives) {
        if (record->DriveNumber != driveNumber)
            continue;
        if (ParseDecimal64(record->BytesPerSector) <= 0 || ParseDecimal64(record->Size) <= 0)
            return {nullptr, drive + " reports no sectors"};
        // The list ends with this function, so the caller gets a copy of its own.
        return {CopyDriveRecord(*record), {}};
    }
    return {nullptr, drive + " is not listed: it holds no medium or has gone"};
}
