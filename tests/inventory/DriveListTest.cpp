// SPDX-License-Identifier: GPL-3.0-or-later
#include "inventory/PhysicalMedia.h"

#include <gtest/gtest.h>

namespace {

// Checks the drive record list: finding a size by drive number, copying a record, clearing the
// list, and the decimal parser. The helper here fills only number, size and shown name; the copy
// test adds job fields, a partition and a volume by hand. Records own their partitions, and
// partitions their volumes, through unique pointers.
std::unique_ptr<PHYSIACALMEDIA> Drive(int32_t number, const char* size)
{
    auto drive = std::make_unique<PHYSIACALMEDIA>();
    drive->DriveNumber = number;
    drive->Size = size;
    drive->DriveName = "Drive #  " + std::to_string(number);
    return drive;
}

}  // namespace

TEST(DriveList, FindDriveSizeTakesTheFirstRecordWithThatNumber)
{
    DriveList drives;
    drives.push_back(Drive(3, "1000"));
    drives.push_back(Drive(12, "4294967296000"));
    // This size needs more than 32 bits, and its low 32 bits are 0, so a truncated result would
    // look like the 0 returned for an unknown drive.
    drives.push_back(Drive(3, "2000"));
    EXPECT_EQ(FindDriveSize(drives, 3), 1000);
    EXPECT_EQ(FindDriveSize(drives, 12), 4294967296000);
    EXPECT_EQ(FindDriveSize(drives, 7), 0);
}

TEST(DriveList, CopyIsDeepAndOutlivesTheList)
{
    DriveList drives;
    drives.push_back(Drive(5, "512000"));
    drives[0]->JobMode = kJobClone;
    drives[0]->ImagePath = "/images/a.hvim";
    drives[0]->ImageSize = 77;
    drives[0]->FreeSpace = 88;
    auto partition = std::make_unique<PARTITIONMEDIA>();
    partition->Text3 = "part";
    auto volume = std::make_unique<LOGICALMEDIA>();
    volume->Letter = u'E';
    volume->Text8 = "vol";
    partition->Volumes.push_back(std::move(volume));
    drives[0]->Partitions.push_back(std::move(partition));

    // The copy leaves job mode and image path at their empty values but takes over image size and
    // free space. Clearing the list first proves that the copied partition and volume are objects
    // of their own.
    auto copy = CopyDriveRecord(*drives[0]);
    EXPECT_EQ(ClearDrives(drives), 1);
    EXPECT_TRUE(drives.empty());

    EXPECT_EQ(copy->DriveName, "Drive #  5");
    EXPECT_EQ(copy->Size, "512000");
    EXPECT_EQ(copy->DriveNumber, 5);
    EXPECT_EQ(copy->ImageSize, 77);
    EXPECT_EQ(copy->FreeSpace, 88);
    EXPECT_EQ(copy->JobMode, 0);
    EXPECT_TRUE(copy->ImagePath.empty());
    ASSERT_EQ(copy->Partitions.size(), 1u);
    EXPECT_EQ(copy->Partitions[0]->Text3, "part");
    ASSERT_EQ(copy->Partitions[0]->Volumes.size(), 1u);
    EXPECT_EQ(copy->Partitions[0]->Volumes[0]->Letter, u'E');
    EXPECT_EQ(copy->Partitions[0]->Volumes[0]->Text8, "vol");
}

// Parsing stops at the first character that is not a digit, and a number too large is held at
// INT64_MAX instead of wrapping.
TEST(DriveList, ParseDecimal64)
{
    EXPECT_EQ(ParseDecimal64("3907029168"), 3907029168);
    EXPECT_EQ(ParseDecimal64(""), 0);
    EXPECT_EQ(ParseDecimal64("12abc"), 12);
    EXPECT_EQ(ParseDecimal64("-5"), -5);
    EXPECT_EQ(ParseDecimal64("99999999999999999999999"), INT64_MAX);
}
