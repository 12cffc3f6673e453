// SPDX-License-Identifier: GPL-3.0-or-later
#include "inventory/DriveEnumeration.h"

#include "inventory/DriveIdentity.h"
#include "inventory/Utf8Cut.h"
#include "platform/DeviceIo.h"
#include "platform/DriveProperties.h"
#include "platform/MessageBox.h"
#include "resources/StringIds.h"
#include "resources/StringTable.h"

#include <cctype>
#include <limits>
#include <new>
#include <string_view>
#include <vector>

namespace {

// Turns the system's drive descriptions into the records of a drive list. LoadDrives reads all
// descriptions first and then hands them one by one to BuildRecord, which fills in name, size and
// identity, or returns null for a drive that is to be left out. SetSizes overwrites the described
// size, so it runs after that size has been tested for zero. A failure of the source ends the run
// with 0, whereas a record that cannot be built only shortens the list.
constexpr std::string_view kDevicePathStart = "\\\\.\\";  // "\\.\"
constexpr std::string_view kDriveNamePrefix = "Drive #  ";
constexpr size_t kModelLength = 10;
constexpr size_t kMediaTypeLength = 16;
constexpr size_t kSizeDigitsRead = 99;  // the size text is read into a 100-character buffer

constexpr const char* kLoadFailedText = "Failed to load WMi classes";
constexpr const char* kSecurityFailedText = "Failed to set proxy blanket";
constexpr const char* kNoBufferText = "Failed to Create buffer";
constexpr const char* kErrorCaption = "Error";

// A number such as 3000000000 becomes 2147483647; the cast alone would wrap it to a negative drive
// number.
int32_t ToDriveNumber(int64_t value)
{
    if (value > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

// DriveName and DriveNumber from the system's device path.
void SetDriveName(PHYSIACALMEDIA& record, const std::string& name)
{
    // A name without the device prefix is kept as it is, and DriveNumber keeps the value the
    // record was created with.
    if (name.compare(0, kDevicePathStart.size(), kDevicePathStart) != 0) {
        record.DriveName = name;
        return;
    }
    // "\\.\PHYSICALDRIVE2" gives the name "Drive #  2" and the number 2. The prefix holds no
    // digit, so the search can start at the front of the name.
    const auto firstDigit = name.find_first_of("0123456789");
    if (firstDigit == std::string::npos) {
        record.DriveName = std::string(kDriveNamePrefix) + name;
        return;
    }
    const std::string number = name.substr(firstDigit);
    record.DriveName = std::string(kDriveNamePrefix) + number;
    record.DriveNumber = ToDriveNumber(ParseDecimal64(number));
}

// Sizes: the drive's own answer when it gives one, else the system's description.
void SetSizes(PHYSIACALMEDIA& record, const platform::DriveProperties& drive,
              platform::IDeviceIo& io)
{
    // The device is opened by the described name, because record.DriveName may already be the
    // display form.
    const DeviceSizeResult queried = QueryDeviceSize(drive.Name, io);
    if (!queried.ok) {
        // record.Size is left alone here and keeps the described size that BuildRecord stored.
        record.TotalSectors = drive.TotalSectors;
        return;
    }
    record.Size = queried.sizeText;
    // Without a sector size the sector count cannot be worked out; the description's stays.
    if (drive.BytesPerSector == 0) {
        record.TotalSectors = drive.TotalSectors;
        return;
    }
    // The division drops a remainder: 1000204886016 bytes at 512 per sector give 1953525168.
    record.TotalSectors = std::to_string(ParseDecimal64(record.Size) / drive.BytesPerSector);
}

std::unique_ptr<PHYSIACALMEDIA> BuildRecord(const platform::DriveProperties& drive,
                                            platform::IDeviceIo& io)
{
    std::unique_ptr<PHYSIACALMEDIA> record;
    try {
        record = std::make_unique<PHYSIACALMEDIA>();
    } catch (const std::bad_alloc&) {
        // Only this drive is lost: the null makes LoadDrives go on with the next description.
        platform::ShowMessage(kErrorCaption, kNoBufferText, platform::MsgIcon::Error);
        return nullptr;
    }
    SetDriveName(*record, drive.Name);
    record->Model = FirstCharacters(drive.Model, kModelLength);
    record->Size = drive.Size;
    // The test uses the described size and comes before SetSizes, so a drive described with size 0
    // is not opened at all.
    if (ParseDecimal64(record->Size.substr(0, kSizeDigitsRead)) == 0)
        return nullptr;  // no medium (an empty card reader): never listed
    record->MediaType = FirstCharacters(drive.MediaType, kMediaTypeLength);
    record->BytesPerSector = std::to_string(drive.BytesPerSector);
    SetSizes(*record, drive, io);
    record->TotalCylinders = drive.TotalCylinders;
    record->PnpDeviceId = drive.PNPDeviceID;
    DriveIdentity identity = DeriveDriveIdentity(record->PnpDeviceId);
    record->SerialNumber = std::move(identity.SerialNumber);
    record->Revision = std::move(identity.Revision);
    return record;
}

void ShowSourceFailure(const char* text)
{
    platform::ShowMessage(LoadString(StringId::kApplicationTitle), text, platform::MsgIcon::Error);
}

}  // namespace

int LoadDrives(DriveList& drives)
{
    return LoadDrives(drives, platform::SystemDrivePropertySource(), platform::SystemDeviceIo());
}

int LoadDrives(DriveList& drives, platform::IDrivePropertySource& source, platform::IDeviceIo& io)
{
    ClearDrives(drives);
    std::vector<platform::DriveProperties> described;
    switch (source.ReadDrives(described)) {
    case platform::DriveSourceStatus::Ready:
        break;
    case platform::DriveSourceStatus::LoadFailed:
        ShowSourceFailure(kLoadFailedText);
        return 0;
    // This failure returns 0 without a message, unlike the two beside it.
    case platform::DriveSourceStatus::ConnectFailed:
        return 0;
    case platform::DriveSourceStatus::SecurityFailed:
        ShowSourceFailure(kSecurityFailedText);
        return 0;
    }
    for (const platform::DriveProperties& drive : described) {
        if (auto record = BuildRecord(drive, io))
            drives.push_back(std::move(record));
    }
    return 1;
}
