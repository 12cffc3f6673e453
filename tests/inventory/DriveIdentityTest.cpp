// SPDX-License-Identifier: GPL-3.0-or-later
// Serial numbers and revisions out of device ids, and device ids made so that they come out.
#include "inventory/DriveIdentity.h"

#include "InventoryDoubles.h"
#include "platform/DriveProperties.h"

#include <gtest/gtest.h>

namespace {

TEST(DecodeSerialNumber, DecodesSwappedHexadecimalWords)
{
    struct Case {
        const char* tail;
        const char* serial;
    } const cases[] = {
        {"31323334", "2143"},    // swap gives 32313433: the pairs give 2, 1, 4, 3
        {"20203132", "21"},      // swap gives 20203231: the leading 2 and 0 are padding
        {"20414361", "AC"},      // a blank and a lower-case a between A and C leave nothing
        {"31323", "210"},        // the odd last digit is a high digit with a low digit of 0
        {"5a", "Z"},             // hexadecimal letters of either case
        {"5A", "Z"},
        {"4g", ""},              // 'g' counts 16: 4 * 16 | 16 % 16 is '@', not shown
        {"", ""},
        {"2020", ""},            // padding only
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeSerialNumber(c.tail), c.serial) << "tail " << c.tail;
}

TEST(DeriveDriveIdentity, SplitsTheDeviceIdIntoSerialNumberAndRevision)
{
    struct Case {
        const char* id;
        const char* serial;
        const char* revision;
    } const cases[] = {
        {"SCSI\\DISK&VEN_ATA&PROD_X&REV_2B6QABCD\\31323334", "2143", "2B6QABCD"},
        {"SCSI\\DISK&VEN_ATA&PROD_X&REV_____1.0\\31323334", "2143", "1.0"},
        {"SCSI\\DISK&VEN_ATA&PROD_X&REV_1.0_____\\31323334", "2143", "1.0"},
        {"USBSTOR\\DISK&VEN_X&PROD_Y&REV_1.00\\4C53&0", "N/A", "REV_1.00"},
        {"USBSTOR\\DISK&VEN_X&PROD_Y&REV_1.00\\0.1", "N/A", "REV_1.00"},
        {"SHORT\\31323334", "2143", "SHORT"},
        {"31323334", "2143", ""},  // no backslash: all of it is the instance
        {"IDE\\MODEL\\", "", "DE\\MODEL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const DriveIdentity identity = DeriveDriveIdentity(c.id);
        EXPECT_EQ(identity.SerialNumber, c.serial);
        EXPECT_EQ(identity.Revision, c.revision);
    }
}

// What this system reports about a drive comes back out of the device id it builds.
TEST(MakeDeviceId, CarriesTheDrivesSerialNumberAndRevision)
{
    struct Case {
        const char* serial;
        const char* revision;
        const char* shownSerial;
        const char* shownRevision;
    } const cases[] = {
        {"S3Z9NB0K123456", "2B6Q", "S3Z9NB0K123456", "2B6Q"},
        {"WD-WCC4E1234567", "80.00A80", "WDWCC4E1234567", "80.00A80"},  // '-' is never shown
        {"  Z1D2A3B2  ", " CC43 ", "Z1D2A3B2", "CC43"},  // ends in "2": guarded
        {"0123456780", "ABCDEFGHIJ", "0123456780", "CDEFGHIJ"},  // ends in "0"; long revision
        {"PB0R", "1", "PB0R", "1"},               // ends in "R" (hex 52)
        {"B", "", "B", ""},                        // a single byte ending in "2"
        {"-X1", "", "X1", ""},                     // begins with hex 2D
        {"abc12", "1.0", "ABC12", "1.0"},          // lower-case letters are shown upper-case
        {"", "1.0", "N/A", "1.0"},
        {"   ", "1.0", "N/A", "1.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("serial '") + c.serial + "' revision '" + c.revision + "'");
        const std::string id = platform::MakeDeviceId(
            {"SCSI", "ATA", "Samsung SSD 850", c.revision, c.serial, "wwid:naa.5002538d"});
        const DriveIdentity identity = DeriveDriveIdentity(id);
        EXPECT_EQ(identity.SerialNumber, c.shownSerial) << id;
        EXPECT_EQ(identity.Revision, c.shownRevision) << id;
    }
}

TEST(MakeDeviceId, HasTheBusDeviceInstanceShapeAndNamesTheSameDriveTheSameWay)
{
    const platform::DeviceIdParts parts{"USBSTOR", "Sandisk", "Cruzer Blade\\X&Y", "1.00",
                                        "4C530001230101115253", "path:/usb1/1-2"};
    const std::string id = platform::MakeDeviceId(parts);

    EXPECT_EQ(id, "USBSTOR\\DISK&VEN_Sandisk&PROD_Cruzer_Blade_X_Y&REV_____1.00\\"
                  "4334333530303130333231303130313132353335");
    EXPECT_EQ(platform::MakeDeviceId(parts), id);

    // Drives without a serial number are told apart by their identity key alone.
    platform::DeviceIdParts first = parts;
    first.serial.clear();
    platform::DeviceIdParts second = first;
    second.identityKey = "path:/usb1/1-3";
    EXPECT_EQ(platform::MakeDeviceId(first), platform::MakeDeviceId(first));
    EXPECT_NE(platform::MakeDeviceId(first), platform::MakeDeviceId(second));
}

TEST(QueryDeviceSize, AnswersTheDrivesSizeOrFailure)
{
    inventorytest::SizeOnlyDeviceIo io;
    io.sizes["\\\\.\\PHYSICALDRIVE1"] = 2000398934016;
    io.sizes["\\\\.\\PHYSICALDRIVE2"] = -1;  // opens, refuses the size

    const DeviceSizeResult known = QueryDeviceSize("\\\\.\\PHYSICALDRIVE1", io);
    EXPECT_TRUE(known.ok);
    EXPECT_EQ(known.sizeText, "2000398934016");
    EXPECT_FALSE(QueryDeviceSize("\\\\.\\PHYSICALDRIVE2", io).ok);
    EXPECT_FALSE(QueryDeviceSize("\\\\.\\PHYSICALDRIVE3", io).ok);
}

}  // namespace
