// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/LocalTime.h"

namespace platform {

// Converts through localtime_r into the caller's tm, so threads share no result buffer.
bool LocalTime(std::time_t moment, std::tm& local)
{
    return ::localtime_r(&moment, &local) != nullptr;
}

}  // namespace platform
