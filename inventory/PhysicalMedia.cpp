// SPDX-License-Identifier: GPL-3.0-or-later
#include "inventory/PhysicalMedia.h"

#include <cctype>
#include <limits>

// Empties, copies and searches a list of drive records, and turns their decimal texts into
// numbers. Records own partitions and partitions own volumes through unique_ptr, so dropping a
// record frees its whole tree, while a copy has to rebuild each level. Sizes stay text inside the
// records; the lookup by drive number parses the text each time it is asked.
int ClearDrives(DriveList& drives)
{
    drives.clear();  // records own their partitions, partitions their volumes
    return 1;
}

// Copied field by field because the owned partitions rule out plain assignment, so a field added
// to the record must be added here too. ImageFile stays null, and the copy takes no share in a
// held image file.
std::unique_ptr<PHYSIACALMEDIA> CopyDriveRecord(const PHYSIACALMEDIA& record)
{
    auto copy = std::make_unique<PHYSIACALMEDIA>();
    copy->DriveName = record.DriveName;
    copy->Size = record.Size;
    copy->PnpDeviceId = record.PnpDeviceId;
    copy->MediaType = record.MediaType;
    copy->TotalSectors = record.TotalSectors;
    copy->TotalCylinders = record.TotalCylinders;
    copy->SerialNumber = record.SerialNumber;
    copy->Revision = record.Revision;
    copy->Model = record.Model;
    copy->BytesPerSector = record.BytesPerSector;
    copy->DriveNumber = record.DriveNumber;
    copy->ImageSize = record.ImageSize;
    copy->FreeSpace = record.FreeSpace;
    for (const auto& partition : record.Partitions) {
        auto partitionCopy = std::make_unique<PARTITIONMEDIA>();
        partitionCopy->Text1 = partition->Text1;
        partitionCopy->Text2 = partition->Text2;
        partitionCopy->Text3 = partition->Text3;
        partitionCopy->Text4 = partition->Text4;
        partitionCopy->Text5 = partition->Text5;
        partitionCopy->Text6 = partition->Text6;
        partitionCopy->Text7 = partition->Text7;
        for (const auto& volume : partition->Volumes)
            partitionCopy->Volumes.push_back(std::make_unique<LOGICALMEDIA>(*volume));
        copy->Partitions.push_back(std::move(partitionCopy));
    }
    return copy;
}

// A matching record whose Size holds no number also gives 0, so 0 alone does not prove that the
// drive is absent.
int64_t FindDriveSize(const DriveList& drives, int32_t driveNumber)
{
    for (const auto& drive : drives) {
        if (drive->DriveNumber == driveNumber)
            return ParseDecimal64(drive->Size);
    }
    return 0;
}

int64_t ParseDecimal64(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        const int digit = text[i] - '0';
        // Tested before multiplying, since signed overflow is undefined. With value
        // 922337203685477580, a digit 7 still fits exactly and an 8 returns the limit.
        if (value > (kMax - digit) / 10)
            return negative ? std::numeric_limits<int64_t>::min() : kMax;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}
