// SPDX-License-Identifier: GPL-3.0-or-later
// The drive table of "mirrorwell-cli list".
#include "cli/DriveListing.h"

#include <gtest/gtest.h>

namespace {

// Size and sector count are decimal text in the record, the size in bytes. The callers keep the
// two consistent at 512 bytes a sector: 524288 bytes are 1024 sectors.
std::unique_ptr<PHYSIACALMEDIA> Record(int number, std::string model, std::string size,
                                       std::string serial, std::string sectors)
{
    auto record = std::make_unique<PHYSIACALMEDIA>();
    record->DriveName = "Drive #  " + std::to_string(number);
    record->DriveNumber = number;
    record->Model = std::move(model);
    record->Size = std::move(size);
    record->SerialNumber = std::move(serial);
    record->TotalSectors = std::move(sectors);
    return record;
}

// The numbers 12, 7, 3 are neither ascending nor sorted as text, so a table that reordered the
// drives would fail.
TEST(DriveListing, ShowsThePagesColumnsAndTheDeviceNodeInListOrder)
{
    DriveList drives;
    drives.push_back(Record(12, "Samsung SS", "2000398934016", "S3Z9NB0K", "3907029168"));
    drives.push_back(Record(7, "Ünïcödé", "524288", "N/A", "1024"));
    drives.push_back(Record(3, "gone", "1073741824", "N/A", "2097152"));

    // The node is looked up by drive number, not by position in the list; drive 3 has none and
    // shows "-".
    const std::string text = DriveListingText(drives, [](int driveNumber) -> std::string {
        return driveNumber == 12 ? "/dev/sdb" : driveNumber == 7 ? "/dev/loop0" : "-";
    });

    // Columns padded by characters, so a UTF-8 model lines up as well.
    EXPECT_EQ(text,
              "Drive        Model       Size        Serial No  Total Sectors  Device\n"
              "Drive #  12  Samsung SS  1863.02 GB  S3Z9NB0K   3907029168     /dev/sdb\n"
              "Drive #  7   Ünïcödé     0.50 MB     N/A        1024           /dev/loop0\n"
              "Drive #  3   gone        1.00 GB     N/A        2097152        -\n");
}

// Without rows the headings alone set the widths, so two blanks separate them.
TEST(DriveListing, AnEmptyListIsTheHeadingAlone)
{
    EXPECT_EQ(DriveListingText({}, [](int) { return std::string("-"); }),
              "Drive  Model  Size  Serial No  Total Sectors  Device\n");
}

}  // namespace
