/*
 * Opens a device for reading by its name, given with or without the platform's device prefix,
 * through the given IDeviceIo.
 */
#include "engine/DeviceAccess.h"

#include "platform/DrivePaths.h"

platform::OpenResult OpenDeviceForRead(const std::string& name, platform::IDeviceIo& io)
{
    const std::string_view prefix = platform::kDevicePrefix;
    std::string_view rest = name;
    if (rest.starts_with(prefix))
        rest.remove_prefix(prefix.size());
    std::string path(prefix);
    path += rest;
    return io.OpenForRead(path);
}
