// SPDX-License-Identifier: GPL-3.0-or-later
// The read-only opening through the device namespace, and the default opening of a job's held file.
#include "platform/DeviceAccess.h"

#include "platform/DrivePaths.h"
#include "platform/RegularFile.h"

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


OpenResult IDeviceIo::OpenJobFile(const CJobFile& file, ImageOpen mode)
{
    if (file.Lock() == JobFileLock::Shared)
        return OpenForRead(std::string(kDevicePrefix) + file.Path());
    return OpenImageForWrite(std::string(kLongPathPrefix) + file.Path(), mode);
}

OpenResult IDeviceIo::OpenJobFileForVerify(const CJobFile& file)
{
    return OpenForVerify(std::string(kDevicePrefix) + file.Path());
}

}  // namespace platform
