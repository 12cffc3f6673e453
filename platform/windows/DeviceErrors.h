// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How the device layer sorts the system's error codes into the classes the engine acts on.
#include "platform/DeviceIo.h"

namespace platform::win32 {

// ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND: NotFound (another attempt may find it);
// a device that has left the system or lost its medium (ERROR_DEV_NOT_EXIST,
// ERROR_NO_SUCH_DEVICE, ERROR_DEVICE_NOT_CONNECTED, ERROR_DEVICE_REMOVED, ERROR_NOT_READY,
// ERROR_NO_MEDIA_IN_DRIVE): DeviceGone; anything else, a bad sector (ERROR_CRC,
// ERROR_SECTOR_NOT_FOUND, ERROR_IO_DEVICE) among them: Failed.
IoStatus ClassifyError(unsigned long code);

}  // namespace platform::win32
