// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Read-only opening of drives and files through the device namespace: a path rule over the
// device interface, shared by the engine, the set-up pages and the drive inventory.
#include <string>

#include "platform/DeviceIo.h"

namespace platform {

// Opens `name` read-only and shared. A name that already starts with "\\.\" (exactly, case
// sensitive) loses that prefix first; the rest is opened as "\\.\" + rest, so a drive path
// gets one prefix, not two, and a plain file path is reached through the device namespace.
// There is no way to ask for write access here. On failure the result carries no device
// and the status says why.
OpenResult OpenDeviceForRead(const std::string& name, IDeviceIo& io = SystemDeviceIo());

}  // namespace platform
