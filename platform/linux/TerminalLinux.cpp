// Standard streams on Linux: isatty, SIGPIPE ignored, SIGINT and SIGTERM caught.
#include "platform/Terminal.h"

#include <atomic>
#include <csignal>
#include <unistd.h>

namespace platform {
namespace {

std::atomic<void (*)()> g_onStop{nullptr};
static_assert(std::atomic<void (*)()>::is_always_lock_free, "a signal handler may only touch lock-free atomics");

extern "C" void OnStopSignal(int)
{
    if (void (*onStop)() = g_onStop.load())
        onStop();
}

}  // namespace

bool IsTerminal(StandardStream stream)
{
    switch (stream) {
    case StandardStream::Input: return isatty(STDIN_FILENO) == 1;
    case StandardStream::Output: return isatty(STDOUT_FILENO) == 1;
    case StandardStream::Error: return isatty(STDERR_FILENO) == 1;
    }
    return false;
}

bool IgnoreBrokenPipes()
{
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    return ::sigemptyset(&action.sa_mask) == 0 && ::sigaction(SIGPIPE, &action, nullptr) == 0;
}

bool CatchStopRequests(void (*onStop)())
{
    g_onStop.store(onStop);
    const bool interrupt = std::signal(SIGINT, OnStopSignal) != SIG_ERR;
    const bool terminate = std::signal(SIGTERM, OnStopSignal) != SIG_ERR;
    return interrupt && terminate;
}

}  // namespace platform
