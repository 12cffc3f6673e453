#include "platform/DeviceIo.h"

#include <cerrno>

namespace platform {

bool IsAccessDenied(int code)
{
    return code == EACCES;
}

}  // namespace platform
