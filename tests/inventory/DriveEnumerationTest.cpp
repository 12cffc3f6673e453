// SPDX-License-Identifier: GPL-3.0-or-later
// How LoadDrives turns the system's drive description into drive records.
#include "inventory/DriveEnumeration.h"

#include "InventoryDoubles.h"
#include "resources/StringTable.h"
#include "tests/support/common/RecordingMessageBox.h"

#include <gtest/gtest.h>
#include <optional>

namespace {

using inventorytest::FakeDriveSource;
using mwtest::RecordingMessageBox;
using inventorytest::SizeOnlyDeviceIo;
using platform::DriveProperties;

// Feeds LoadDrives a made-up drive description and a device layer that only answers sizes, then
// compares the resulting list, return value and message boxes. The description gives the names,
// texts and a first size; the device's own answer replaces size and sector count when it can be
// had. For the fake device a missing entry means the drive does not open, and this negative value
// means it opens but refuses the size request. Each test builds its own source, device layer and
// list, so no state passes between tests.
constexpr int64_t kRefuseSize = -1;

// The default size and sector count disagree on purpose: 1953520065 * 512 is 1000202273280, while
// 1000204886016 / 512 is 1953525168. The sector count in a record therefore shows whether it was
// copied from the description or worked out from the drive's own size.
DriveProperties Drive(std::string name, std::string size = "1000204886016")
{
    DriveProperties drive;
    drive.Name = std::move(name);
    drive.Model = "Samsung SSD";
    drive.Size = std::move(size);
    drive.MediaType = "Fixed hard disk media";
    drive.BytesPerSector = 512;
    drive.TotalSectors = "1953520065";
    drive.TotalCylinders = "121601";
    // The last part decodes to serial number "2143": the hexadecimal pairs spell 1234, and
    // neighbouring characters are swapped. The underscores before "2B6Q" are padding and do not
    // appear in the revision.
    drive.PNPDeviceID = "SCSI\\DISK&VEN_&PROD_SSD&REV_____2B6Q\\31323334";
    return drive;
}

// The description and deviceSize go in; the fields from driveName on are what the record must
// hold. Numbers other than driveNumber are compared as text, because the record stores them so.
struct RecordCase {
    const char* what;
    DriveProperties drive;
    std::optional<int64_t> deviceSize;  // nullopt: the drive cannot be opened
    const char* driveName;
    int32_t driveNumber;
    const char* model;
    const char* size;
    const char* mediaType;
    const char* bytesPerSector;
    const char* totalSectors;
};

// Takes the description by value, so the shared base stays unchanged from case to case. The change
// is a plain function pointer, so a lambda passed here must not capture anything.
DriveProperties With(DriveProperties drive, void (*change)(DriveProperties&))
{
    change(drive);
    return drive;
}

// Models are cut to 10 characters and media types to 16, so "Fixed hard disk media" becomes "Fixed
// hard disk " with a trailing blank that the comparison needs. A sector size of 0 cannot divide
// the drive's size, which is why that case keeps the description's sector count.
std::vector<RecordCase> RecordCases()
{
    const DriveProperties base = Drive("\\\\.\\PHYSICALDRIVE12");
    return {
        {"drive 12 is named by its number", base, 1000204886016, "Drive #  12", 12,
         "Samsung SS", "1000204886016", "Fixed hard disk ", "512", "1953525168"},
        {"a name without the device prefix stays as it is",
         With(base, [](DriveProperties& d) { d.Name = "USBSTOR\\DISK1"; }), std::nullopt,
         "USBSTOR\\DISK1", 0, "Samsung SS", "1000204886016", "Fixed hard disk ", "512",
         "1953520065"},
        {"a device path without a digit is shown whole and numbered 0",
         With(base, [](DriveProperties& d) { d.Name = "\\\\.\\PHYSICALDRIVE"; }), std::nullopt,
         "Drive #  \\\\.\\PHYSICALDRIVE", 0, "Samsung SS", "1000204886016", "Fixed hard disk ",
         "512", "1953520065"},
        {"a 21-character model keeps its first 10 characters",
         With(base, [](DriveProperties& d) { d.Model = "WDC WD20EZRZ-00Z5HB0 "; }),
         1000204886016, "Drive #  12", 12, "WDC WD20EZ", "1000204886016", "Fixed hard disk ",
         "512", "1953525168"},
        {"a short model is kept whole, a model is cut by characters, not bytes",
         With(base, [](DriveProperties& d) { d.Model = "Ünïcödé Dïsk"; }), 1000204886016,
         "Drive #  12", 12, "Ünïcödé Dï", "1000204886016", "Fixed hard disk ", "512",
         "1953525168"},
        {"2 TB: the drive's own size gives a sector count above 2^31",
         With(base, [](DriveProperties& d) {
             // The description's pair fits together, 3907024065 * 512, but lies below the drive's
             // own 2000398934016. Dividing that by 512 gives 3907029168, which a signed 32-bit
             // count could not hold.
             d.Size = "2000396321280";
             d.TotalSectors = "3907024065";
         }),
         2000398934016, "Drive #  12", 12, "Samsung SS", "2000398934016", "Fixed hard disk ",
         "512", "3907029168"},
        {"4096-byte sectors divide the drive's own size",
         With(base, [](DriveProperties& d) { d.BytesPerSector = 4096; }), 1000204886016,
         "Drive #  12", 12, "Samsung SS", "1000204886016", "Fixed hard disk ", "4096",
         "244190646"},
        {"a drive that cannot be opened keeps the description's size and sectors",
         With(base, [](DriveProperties& d) { d.Size = "1000202273280"; }), std::nullopt,
         "Drive #  12", 12, "Samsung SS", "1000202273280", "Fixed hard disk ", "512",
         "1953520065"},
        {"a drive that refuses the size request keeps the description's size and sectors",
         With(base, [](DriveProperties& d) { d.Size = "1000202273280"; }), kRefuseSize,
         "Drive #  12", 12, "Samsung SS", "1000202273280", "Fixed hard disk ", "512",
         "1953520065"},
        {"without a sector size the description's sector count stays",
         With(base, [](DriveProperties& d) { d.BytesPerSector = 0; }), 1000204886016,
         "Drive #  12", 12, "Samsung SS", "1000204886016", "Fixed hard disk ", "0",
         "1953520065"},
        {"an external disk's media type is cut to 16 characters",
         With(base, [](DriveProperties& d) { d.MediaType = "External hard disk media"; }),
         1000204886016, "Drive #  12", 12, "Samsung SS", "1000204886016", "External hard di",
         "512", "1953525168"},
    };
}

TEST(DriveEnumeration, BuildsEachRecordFromTheDescriptionAndTheDrive)
{
    for (const RecordCase& c : RecordCases()) {
        SCOPED_TRACE(c.what);
        FakeDriveSource source;
        source.drives = {c.drive};
        SizeOnlyDeviceIo io;
        if (c.deviceSize)
            io.sizes[c.drive.Name] = *c.deviceSize;
        DriveList drives;

        ASSERT_EQ(LoadDrives(drives, source, io), 1);

        ASSERT_EQ(drives.size(), 1u);
        const PHYSIACALMEDIA& record = *drives[0];
        EXPECT_EQ(record.DriveName, c.driveName);
        EXPECT_EQ(record.DriveNumber, c.driveNumber);
        EXPECT_EQ(record.Model, c.model);
        EXPECT_EQ(record.Size, c.size);
        EXPECT_EQ(record.MediaType, c.mediaType);
        EXPECT_EQ(record.BytesPerSector, c.bytesPerSector);
        EXPECT_EQ(record.TotalSectors, c.totalSectors);
        // The cylinder count stays as described even when the sector count was replaced by one
        // from the drive's own size.
        EXPECT_EQ(record.TotalCylinders, c.drive.TotalCylinders);
        EXPECT_EQ(record.PnpDeviceId, c.drive.PNPDeviceID);
        EXPECT_EQ(record.SerialNumber, "2143");
        EXPECT_EQ(record.Revision, "2B6Q");
        // The inventory never sets the job fields.
        EXPECT_EQ(record.ImageSize, 0);
        EXPECT_EQ(record.FreeSpace, 0);
        EXPECT_EQ(record.JobMode, 0);
        EXPECT_TRUE(record.ImagePath.empty());
        EXPECT_TRUE(record.Partitions.empty());
    }
}

// The device is opened by its full path, not by the shown "Drive #" name. A drive described with
// size 0 is dropped before it is opened, so its name must not appear among the opened ones.
TEST(DriveEnumeration, AsksEachListedDriveForItsSizeByItsName)
{
    FakeDriveSource source;
    source.drives = {Drive("\\\\.\\PHYSICALDRIVE3"), Drive("\\\\.\\PHYSICALDRIVE4", "0")};
    SizeOnlyDeviceIo io;
    DriveList drives;

    LoadDrives(drives, source, io);

    EXPECT_EQ(io.opened, std::vector<std::string>{"\\\\.\\PHYSICALDRIVE3"});
}

// "0", an empty size and one without digits all count as no size. Skipping drives is not a
// failure, so the result is still 1. Drive 5 moves up to index 1 but keeps its number: a list
// index is not a drive number.
TEST(DriveEnumeration, LeavesOutDrivesWithoutSizeAndListsTheRestInOrder)
{
    FakeDriveSource source;
    source.drives = {Drive("\\\\.\\PHYSICALDRIVE1"), Drive("\\\\.\\PHYSICALDRIVE2", "0"),
                     Drive("\\\\.\\PHYSICALDRIVE3", ""), Drive("\\\\.\\PHYSICALDRIVE4", "junk"),
                     Drive("\\\\.\\PHYSICALDRIVE5")};
    SizeOnlyDeviceIo io;
    DriveList drives;

    ASSERT_EQ(LoadDrives(drives, source, io), 1);

    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0]->DriveNumber, 1);
    EXPECT_EQ(drives[1]->DriveNumber, 5);
}

// The first 99 digits give 0, so the drive is left out. Reading the hundredth would give 7 and
// list it.
TEST(DriveEnumeration, ReadsAtMost99DigitsOfTheSize)
{
    FakeDriveSource source;
    // 99 zeros, then a digit that only a longer buffer would see.
    source.drives = {Drive("\\\\.\\PHYSICALDRIVE1", std::string(99, '0') + "7")};
    SizeOnlyDeviceIo io;
    DriveList drives;

    LoadDrives(drives, source, io);

    EXPECT_TRUE(drives.empty());
}

TEST(DriveEnumeration, LoadingAgainReplacesTheListInsteadOfAddingToIt)
{
    FakeDriveSource source;
    source.drives = {Drive("\\\\.\\PHYSICALDRIVE0"), Drive("\\\\.\\PHYSICALDRIVE7")};
    SizeOnlyDeviceIo io;
    // Only drive 7 answers with a size of its own: 4096000 / 512 gives the 8000 sectors checked
    // below.
    io.sizes["\\\\.\\PHYSICALDRIVE7"] = 4096000;
    DriveList drives;

    ASSERT_EQ(LoadDrives(drives, source, io), 1);
    ASSERT_EQ(LoadDrives(drives, source, io), 1);

    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0]->DriveName, "Drive #  0");
    EXPECT_EQ(drives[1]->DriveName, "Drive #  7");
    EXPECT_EQ(drives[1]->Size, "4096000");
    EXPECT_EQ(drives[1]->TotalSectors, "8000");
}

// The list starts with an old record, which must go even though nothing replaces it. The result 1
// tells this apart from a failed load, which also leaves the list empty.
TEST(DriveEnumeration, ADescriptionWithoutDrivesGivesAnEmptyListAndSuccess)
{
    FakeDriveSource source;
    SizeOnlyDeviceIo io;
    DriveList drives;
    drives.push_back(std::make_unique<PHYSIACALMEDIA>());

    EXPECT_EQ(LoadDrives(drives, source, io), 1);
    EXPECT_TRUE(drives.empty());
}

// On failure the result is 0 and the list is emptied, both of its old record and of the drive the
// source still offers. A failed connection does this without a message; the other two show one
// error box with the same caption.
TEST(DriveEnumeration, AnUnreadableDescriptionFailsWithItsMessage)
{
    struct FailureCase {
        platform::DriveSourceStatus status;
        const char* message;  // nullptr: nothing is shown
    };
    const FailureCase cases[] = {
        {platform::DriveSourceStatus::LoadFailed, "Failed to load WMi classes"},
        {platform::DriveSourceStatus::ConnectFailed, nullptr},
        {platform::DriveSourceStatus::SecurityFailed, "Failed to set proxy blanket"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        RecordingMessageBox box;
        FakeDriveSource source;
        source.status = c.status;
        source.drives = {Drive("\\\\.\\PHYSICALDRIVE1")};
        SizeOnlyDeviceIo io;
        DriveList drives;
        drives.push_back(std::make_unique<PHYSIACALMEDIA>());

        EXPECT_EQ(LoadDrives(drives, source, io), 0);

        EXPECT_TRUE(drives.empty());
        if (!c.message) {
            EXPECT_TRUE(box.Shown().empty());
            continue;
        }
        ASSERT_EQ(box.Shown().size(), 1u);
        EXPECT_EQ(box.Shown()[0].text, c.message);
        EXPECT_EQ(box.Shown()[0].caption, LoadString(12024));
        EXPECT_EQ(box.Shown()[0].icon, platform::MsgIcon::Error);
        EXPECT_EQ(box.Shown()[0].buttons, platform::MsgButtons::Ok);
    }
}

}  // namespace
