// The read-only opening through the device namespace.
#include "platform/DeviceAccess.h"

#include "platform/DrivePaths.h"

namespace platform {

OpenResult OpenDeviceForRead(const std::string& name, IDeviceIo& io)
{
    const std::string_view prefix = kDevicePrefix;
    std::string_view rest = name;
    if (rest.starts_with(prefix))
        rest.remove_prefix(prefix.size());
    std::string path(prefix);
    path += rest;
    return io.OpenForRead(path);
}

}  // namespace platform
