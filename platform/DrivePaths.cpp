// SPDX-License-Identifier: GPL-3.0-or-later
// What the drive-number namespace has in common on every system: a drive's path and the
// number in it. Which disk a number names is each system's own (linux/, windows/).
#include "platform/DrivePaths.h"

#include <charconv>

namespace platform {

std::string DrivePath(int driveNumber)
{
    return std::string(kDevicePrefix) + std::string(kPhysicalDriveName) + std::to_string(driveNumber);
}

std::optional<int> ParseDriveNumberText(std::string_view text)
{
    if (text.empty() || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    int value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

}  // namespace platform
