// Standard streams on Linux: isatty, and SIGPIPE ignored.
#include "platform/Terminal.h"

#include <csignal>
#include <unistd.h>

namespace platform {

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

}  // namespace platform
