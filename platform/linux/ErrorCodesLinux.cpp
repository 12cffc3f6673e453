// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DeviceIo.h"

#include <cerrno>

namespace platform {

bool IsAccessDenied(int code)
{
    return code == EACCES;
}

}  // namespace platform
