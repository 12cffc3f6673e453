// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/DriveListing.h"

#include "cli/ExitStatus.h"
#include "inventory/DriveEnumeration.h"
#include "inventory/SizeText.h"
#include "platform/DrivePaths.h"
#include "resources/StringIds.h"
#include "resources/StringTable.h"

#include <algorithm>
#include <array>
#include <ostream>
#include <vector>

namespace {

// The set-up pages' columns.
constexpr std::array<int, 5> kPageColumnStrings = {StringId::kColumnDrive, StringId::kColumnModel,
                                                   StringId::kColumnSize, StringId::kColumnSerialNumber,
                                                   StringId::kColumnTotalSectors};
constexpr size_t kPageColumns = kPageColumnStrings.size();
constexpr const char* kDeviceHeading = "Device";
constexpr const char* kNoDeviceNode = "-";
constexpr const char* kColumnGap = "  ";

using Row = std::array<std::string, kPageColumns + 1>;

// Characters, not bytes: models and names may hold UTF-8.
size_t DisplayLength(const std::string& text)
{
    // In UTF-8 every byte after the first of a character has the form 10xxxxxx. Skipping those
    // counts characters: "é" is two bytes but counts as 1.
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

}  // namespace

// Builds all rows before writing any, because a column's width is known only once its longest cell
// has been seen. The node lookup is passed in, so the layout itself does not depend on the system.
std::string DriveListingText(const DriveList& drives,
                             const std::function<std::string(int driveNumber)>& deviceNodeOf)
{
    std::vector<Row> rows;
    Row heading;
    for (size_t column = 0; column < kPageColumns; ++column)
        heading[column] = LoadString(kPageColumnStrings[column]);
    // The extra last column, which the set-up pages do not have.
    heading[kPageColumns] = kDeviceHeading;
    // The heading is an ordinary row, so it takes part in the widths and a column is never
    // narrower than its title.
    rows.push_back(heading);
    for (const auto& drive : drives) {
        rows.push_back({drive->DriveName, drive->Model, FormatSizeText(ParseDecimal64(drive->Size)),
                        drive->SerialNumber, drive->TotalSectors, deviceNodeOf(drive->DriveNumber)});
    }

    std::array<size_t, kPageColumns + 1> widths {};
    for (const Row& row : rows) {
        for (size_t column = 0; column < row.size(); ++column)
            widths[column] = std::max(widths[column], DisplayLength(row[column]));
    }
    std::string text;
    for (const Row& row : rows) {
        std::string line;
        for (size_t column = 0; column < row.size(); ++column) {
            line += row[column];
            // The last column is not padded, so no line gets trailing blanks from the layout. The
            // subtraction cannot wrap, since each width is the maximum over these same rows.
            if (column + 1 < row.size())
                line += std::string(widths[column] - DisplayLength(row[column]), ' ') + kColumnGap;
        }
        text += line + "\n";
    }
    return text;
}

int ListDrives(std::ostream& out)
{
    DriveList drives;
    // Only 1 counts as success; otherwise nothing is written to the stream.
    if (LoadDrives(drives) != 1)
        return kExitRefused;
    out << DriveListingText(drives, [](int driveNumber) {
        // A drive without a device node is still listed, with a dash in that column.
        return platform::DeviceNodeForDrive(driveNumber).value_or(kNoDeviceNode);
    });
    return kExitCompleted;
}
