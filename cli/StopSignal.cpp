#include "cli/StopSignal.h"

#include <atomic>
#include <csignal>

namespace {

std::atomic<int> g_stopSignalled{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only touch lock-free atomics");

extern "C" void OnStopSignal(int)
{
    g_stopSignalled.store(1);
}

}  // namespace

bool InstallStopSignalHandler()
{
    const bool interrupt = std::signal(SIGINT, OnStopSignal) != SIG_ERR;
    const bool terminate = std::signal(SIGTERM, OnStopSignal) != SIG_ERR;
    return interrupt && terminate;
}

bool StopSignalled()
{
    return g_stopSignalled.load() != 0;
}
