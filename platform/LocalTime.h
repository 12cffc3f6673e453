// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The local calendar time of a moment, safe to take on any thread (the job log and the rescue
// map stamp their entries from the worker).
#include <ctime>

namespace platform {

// Breaks `moment` down into the local time zone's calendar time; false when the system cannot.
bool LocalTime(std::time_t moment, std::tm& local);

}  // namespace platform
