// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A drive's exact size, asked of the drive itself, and its serial number and firmware
// revision, taken out of its device id.
#include <string>

namespace platform {
class IDeviceIo;
}

struct DeviceSizeResult {
    bool ok = false;
    std::string sizeText;  // the size in bytes as decimal digits; only meaningful when ok
};

// Opens the drive read-only through the device namespace and asks it for its size in bytes.
// Shows nothing; a failure leaves the caller with the size it already had.
DeviceSizeResult QueryDeviceSize(const std::string& name);
DeviceSizeResult QueryDeviceSize(const std::string& name, platform::IDeviceIo& io);

struct DriveIdentity {
    std::string SerialNumber;
    std::string Revision;
};

// Serial number and revision of a device id "bus\device\instance": the serial number is
// decoded from the instance, or string 119 "N/A" when the instance holds "." or "&"; the
// revision is the last 8 characters of the rest, "_" stripped from both ends.
DriveIdentity DeriveDriveIdentity(const std::string& pnpDeviceId);

// The serial number held by an instance text: hexadecimal bytes, the two bytes of every
// 16-bit word swapped, padded with blanks. Only digits and upper-case letters are kept.
std::string DecodeSerialNumber(const std::string& tail);
