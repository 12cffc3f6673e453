// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/StopSignal.h"

#include "platform/Terminal.h"

#include <atomic>

namespace {

// Keeps a stop request in one flag: the handler stores 1 and StopSignalled reads it without
// clearing it, so later polls still see it.
std::atomic<int> g_stopSignalled{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only touch lock-free atomics");

void OnStopRequest()
{
    g_stopSignalled.store(1);
}

}  // namespace

bool InstallStopSignalHandler()
{
    return platform::CatchStopRequests(&OnStopRequest);
}

bool StopSignalled()
{
    return g_stopSignalled.load() != 0;
}
