// SPDX-License-Identifier: GPL-3.0-or-later
// A job's drive found again after unplugging: by device id, size and sector size together.
#include "inventory/DriveReunion.h"

#include <gtest/gtest.h>

namespace {

// Checks how a job finds its drive again in a freshly built list. IsSameDrive compares device id,
// size and sector size; FindSameDrive applies such a match to a list; TakeFoundDrive then copies
// the found drive's data into the job's record. The drive number plays no part in the match, since
// it may change on reconnection. The helper derives the model from the number, so a test can see
// which record the data came from.
PHYSIACALMEDIA Drive(const std::string& id, const std::string& size, const std::string& sector, int number)
{
    PHYSIACALMEDIA drive;
    drive.PnpDeviceId = id;
    drive.Size = size;
    drive.BytesPerSector = sector;
    drive.DriveNumber = number;
    drive.Model = "Model " + std::to_string(number);
    return drive;
}

TEST(DriveReunion, OnlyTheSameIdWithTheSameSizeAndSectorSizeIsTheSameDrive)
{
    const PHYSIACALMEDIA wanted = Drive("USBSTOR\\DISK\\0123", "16013942784", "512", 3);
    struct Case {
        PHYSIACALMEDIA found;
        bool same;
    };
    const Case cases[] = {
        {Drive("USBSTOR\\DISK\\0123", "16013942784", "512", 3), true},
        {Drive("USBSTOR\\DISK\\0123", "16013942784", "512", 7), true},    // back under another number
        {Drive("USBSTOR\\DISK\\0123", "32017047552", "512", 3), false},   // another card, same reader
        {Drive("USBSTOR\\DISK\\0123", "16013942784", "4096", 3), false},
        {Drive("USBSTOR\\DISK\\9999", "16013942784", "512", 3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.found.PnpDeviceId + " " + c.found.Size + " " + c.found.BytesPerSector);
        EXPECT_EQ(IsSameDrive(wanted, c.found), c.same);
    }
    // A record without a device id never matches, not even another one without.
    EXPECT_FALSE(IsSameDrive(Drive("", "1", "512", 1), Drive("", "1", "512", 1)));
}

// The first entry has the right id but the wrong size and must be passed over. The job then
// changes from drive 2 to drive 5, while its mode, image path and image size remain.
TEST(DriveReunion, FindsTheDriveInAListAndTakesItsNewNumberButKeepsTheJob)
{
    DriveList drives;
    drives.push_back(std::make_unique<PHYSIACALMEDIA>(Drive("ID", "2048", "512", 1)));  // other size
    drives.push_back(std::make_unique<PHYSIACALMEDIA>(Drive("ID", "1024", "512", 5)));
    PHYSIACALMEDIA job = Drive("ID", "1024", "512", 2);
    job.JobMode = kJobRestoreImage;
    job.ImagePath = "/media/a/disk.hvim";
    job.ImageSize = 1024;

    const PHYSIACALMEDIA* found = FindSameDrive(drives, job);
    ASSERT_EQ(found, drives[1].get());
    TakeFoundDrive(job, *found);
    EXPECT_EQ(job.DriveNumber, 5);
    EXPECT_EQ(job.Model, "Model 5");
    EXPECT_EQ(job.JobMode, kJobRestoreImage);
    EXPECT_EQ(job.ImagePath, "/media/a/disk.hvim");
    EXPECT_EQ(job.ImageSize, 1024);

    // Erasing the match destroys the record that found points to, so it must not be used from here
    // on. The entry left has size 2048, so the search gives nullptr.
    drives.erase(drives.begin() + 1);
    EXPECT_EQ(FindSameDrive(drives, job), nullptr);
}

}  // namespace
