// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The system's description of its physical drives, as the drive inventory reads it.
//
// A source yields, per drive, the eight properties the inventory builds its records from.
// The values are the system's own; the inventory decides what becomes of them (which
// drives are listed, how texts are cut, which size wins). Texts are UTF-8.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct DriveProperties {
    std::string Name;            // device path "\\.\PHYSICALDRIVE<n>" (see DrivePaths.h)
    std::string Model;           // vendor and model
    std::string Size;            // bytes, decimal digits; empty when the system has no size
    std::string MediaType;       // "Removable Media", "External hard disk media", "Fixed hard disk media"
    uint32_t BytesPerSector = 0; // logical sector size
    std::string TotalSectors;    // decimal digits
    std::string TotalCylinders;  // decimal digits
    std::string PNPDeviceID;     // bus\device\instance; see MakeDeviceId below
};

// How far a source got. Only Ready comes with drives.
enum class DriveSourceStatus {
    Ready,           // the drives were read (there may be none)
    LoadFailed,      // the system's drive description service is not there at all
    ConnectFailed,   // the service is there but could not be reached
    SecurityFailed,  // the service refused the access rights it was asked for
};

class IDrivePropertySource {
public:
    virtual ~IDrivePropertySource() = default;
    // Replaces `drives` by the drives the system knows now, in the system's order.
    virtual DriveSourceStatus ReadDrives(std::vector<DriveProperties>& drives) = 0;
};

// The real source of this platform.
IDrivePropertySource& SystemDrivePropertySource();

// The parts a device id is made of.
struct DeviceIdParts {
    std::string bus;          // "SCSI", "USBSTOR", "NVME", ...
    std::string vendor;
    std::string model;
    std::string revision;     // firmware revision; empty when unknown
    std::string serial;       // serial number as the drive reports it; empty when it has none
    std::string identityKey;  // for drives without a serial: a text that stays the same for
                              // the same drive across re-plugs (world-wide name, backing file)
};

// A device id of the shape "BUS\DISK&VEN_v&PROD_p&REV_rrrrrrrr\instance".
// The last 8 characters before the last backslash are the revision padded on the left with
// "_" (its last 8 characters when it is longer). The instance is the serial number's bytes as
// hexadecimal, the two bytes of every 16-bit word swapped, with a non-printing guard byte at
// an end whose hexadecimal digit would otherwise be taken for padding; letters are upper-cased
// since only digits and upper-case letters are shown. Without a serial number the instance
// is "0&" followed by a hash of identityKey, which reads as no serial number.
std::string MakeDeviceId(const DeviceIdParts& parts);

}  // namespace platform
