// SPDX-License-Identifier: GPL-3.0-or-later
// The drive descriptions on Windows: the disks SetupAPI lists, each asked for its number, its
// storage descriptor (vendor, product, bus, removable medium) and its geometry. The device
// instance id is the drive's PNPDeviceID, from which the inventory takes serial and revision.
#include "platform/DriveProperties.h"

#include "platform/DrivePaths.h"
#include "platform/windows/Win32Calls.h"

#include <winioctl.h>

#include <cstddef>

namespace platform {
namespace {

using win32::Calls;
using win32::UniqueHandle;

constexpr const char* kRemovableMedia = "Removable Media";
constexpr const char* kExternalMedia = "External hard disk media";
constexpr const char* kFixedMedia = "Fixed hard disk media";
// Room for the descriptor and its texts; longer texts are cut by the bound check below.
constexpr DWORD kDescriptorBytes = 1024;

// The zero-ended text at `offset` in the descriptor's answer, blanks around it dropped.
std::string DescriptorText(const unsigned char* answer, DWORD answerBytes, DWORD offset)
{
    if (offset == 0 || offset >= answerBytes)
        return {};
    std::string text;
    for (DWORD at = offset; at < answerBytes && answer[at] != 0; ++at)
        text += static_cast<char>(answer[at]);
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

struct StorageFacts {
    std::string model;
    bool removable = false;
    bool external = false;
};

bool QueryStorage(HANDLE disk, StorageFacts& facts)
{
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    alignas(STORAGE_DEVICE_DESCRIPTOR) unsigned char answer[kDescriptorBytes] = {};
    DWORD returned = 0;
    if (!Calls().Control(disk, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, answer, sizeof answer,
                         &returned) ||
        returned < offsetof(STORAGE_DEVICE_DESCRIPTOR, RawPropertiesLength))
        return false;
    const auto* descriptor = reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR*>(answer);
    const std::string vendor = DescriptorText(answer, returned, descriptor->VendorIdOffset);
    const std::string product = DescriptorText(answer, returned, descriptor->ProductIdOffset);
    facts.model = vendor.empty() ? product : product.empty() ? vendor : vendor + " " + product;
    facts.removable = descriptor->RemovableMedia != FALSE;
    facts.external = descriptor->BusType == BusTypeUsb || descriptor->BusType == BusType1394;
    return true;
}

class WindowsDriveSource final : public IDrivePropertySource {
public:
    DriveSourceStatus ReadDrives(std::vector<DriveProperties>& drives) override
    {
        drives.clear();
        for (const win32::DiskInterface& disk : Calls().DiskInterfaces()) {
            DriveProperties drive;
            if (Describe(disk, drive))
                drives.push_back(std::move(drive));
        }
        return DriveSourceStatus::Ready;
    }

private:
    static bool Describe(const win32::DiskInterface& disk, DriveProperties& drive)
    {
        // No access right is asked for: the descriptions need none.
        UniqueHandle handle(Calls().Open(disk.devicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0));
        if (!handle.Valid())
            return false;
        STORAGE_DEVICE_NUMBER number{};
        if (win32::QueryRecord(handle.Get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, number) != ERROR_SUCCESS)
            return false;
        drive.Name = DrivePath(static_cast<int>(number.DeviceNumber));
        drive.PNPDeviceID = win32::Utf8(disk.instanceId);
        StorageFacts facts;
        if (QueryStorage(handle.Get(), facts)) {
            drive.Model = facts.model;
            drive.MediaType = facts.removable ? kRemovableMedia : facts.external ? kExternalMedia : kFixedMedia;
        }
        // A drive without a medium answers no geometry: it has no size and is not listed.
        DISK_GEOMETRY_EX geometry{};
        if (win32::QueryRecord(handle.Get(), IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, geometry,
                               offsetof(DISK_GEOMETRY_EX, Data)) == ERROR_SUCCESS &&
            geometry.Geometry.BytesPerSector != 0) {
            const DISK_GEOMETRY& g = geometry.Geometry;
            drive.Size = std::to_string(geometry.DiskSize.QuadPart);
            drive.BytesPerSector = g.BytesPerSector;
            drive.TotalCylinders = std::to_string(g.Cylinders.QuadPart);
            drive.TotalSectors =
                std::to_string(g.Cylinders.QuadPart * g.TracksPerCylinder * g.SectorsPerTrack);
        }
        return true;
    }
};

}  // namespace

IDrivePropertySource& SystemDrivePropertySource()
{
    static WindowsDriveSource source;
    return source;
}

}  // namespace platform
