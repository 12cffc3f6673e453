// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/LocalTime.h"

namespace platform {

bool LocalTime(std::time_t moment, std::tm& local)
{
    // The runtime's thread-safe form: it fills the caller's record and returns 0 on success.
    return ::localtime_s(&local, &moment) == 0;
}

}  // namespace platform
