// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The physical drive record, the owning drive list and the list operations.
// Texts are UTF-8. Sizes and sector counts travel as decimal text and are parsed as signed
// 64-bit numbers where they are used.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A logical volume record: four texts, one character, four texts. Nothing fills it.
struct LOGICALMEDIA {
    std::string Text1, Text2, Text3, Text4;
    char16_t Letter = 0;
    std::string Text5, Text6, Text7, Text8;
};

// A partition record: seven texts and the logical volumes it owns. Nothing fills it.
struct PARTITIONMEDIA {
    std::string Text1, Text2, Text3, Text4, Text5, Text6, Text7;
    std::vector<std::unique_ptr<LOGICALMEDIA>> Volumes;
};

namespace platform {
class CJobFile;
}

struct PHYSIACALMEDIA {
    std::string DriveName;
    std::string Size;
    std::string PnpDeviceId;
    std::string MediaType;
    std::string TotalSectors;
    std::string TotalCylinders;
    std::string SerialNumber;
    std::string Revision;
    std::string Model;
    std::string BytesPerSector;
    int32_t DriveNumber = 0;
    int64_t ImageSize = 0;
    int64_t FreeSpace = 0;
    int32_t JobMode = 0;
    std::string ImagePath;
    // The image file at ImagePath as the job's checks opened and locked it (platform/RegularFile.h);
    // null where the job opens it by its path (records made without the checks). Job records only.
    std::shared_ptr<platform::CJobFile> ImageFile;
    std::vector<std::unique_ptr<PARTITIONMEDIA>> Partitions;
};

// Job modes carried in JobMode.
enum JobModeValue : int32_t {
    kJobClone = 1,
    kJobCreateImage = 2,
    kJobRestoreImage = 3,
    kJobSurfaceScan = 4,
};

// No drive has smaller sectors: a part of an image file shorter than this is no sector at all.
inline constexpr uint32_t kSmallestSectorBytes = 512;

// An ordered list that owns its records.
using DriveList = std::vector<std::unique_ptr<PHYSIACALMEDIA>>;

// Deletes every record with its partition and volume records; always returns 1.
int ClearDrives(DriveList& drives);
// Deep copy of a record; JobMode 0 and ImagePath empty in the copy.
std::unique_ptr<PHYSIACALMEDIA> CopyDriveRecord(const PHYSIACALMEDIA& record);
// Size of the first record with that drive number, 0 when none.
int64_t FindDriveSize(const DriveList& drives, int32_t driveNumber);

// Decimal text as a signed 64-bit number: leading blanks and sign allowed, parsing stops at the
// first non-digit, 0 when there is no number; saturates instead of overflowing.
int64_t ParseDecimal64(const std::string& text);
