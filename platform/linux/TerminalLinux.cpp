// SPDX-License-Identifier: GPL-3.0-or-later
// Standard streams on Linux: isatty, SIGPIPE ignored, SIGINT and SIGTERM caught, sudo.
#include "platform/Terminal.h"

#include <atomic>
#include <csignal>
#include <string_view>
#include <unistd.h>

namespace platform {
namespace {

// Answers whether the standard streams are terminals, sets how the process reacts to signals, and
// words the hint for running as root. CatchStopRequests leaves its callback in g_onStop, from
// where OnStopSignal fetches it when SIGINT or SIGTERM arrives.
std::atomic<void (*)()> g_onStop{nullptr};
static_assert(std::atomic<void (*)()>::is_always_lock_free, "a signal handler may only touch lock-free atomics");

extern "C" void OnStopSignal(int)
{
    // The callback runs inside the signal handler, so it may do only async-signal-safe work. With
    // null stored, the signal is caught and nothing happens.
    if (void (*onStop)() = g_onStop.load())
        onStop();
}

// Characters a shell takes as they are; any other makes an argument quoted in the hint.
bool IsPlainShellWord(const std::string& word)
{
    // Unquoted, an empty argument would vanish from the command; quoted, it stays as ''.
    if (word.empty())
        return false;
    for (const char c : word) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::string_view("-_./:=@%+,").find(c) != std::string_view::npos;
        if (!plain)
            return false;
    }
    return true;
}

std::string ShellQuoted(const std::string& word)
{
    if (IsPlainShellWord(word))
        return word;
    std::string quoted = "'";
    for (const char c : word) {
        // Nothing can be escaped within single quotes, so the quote is closed, an escaped one
        // added and a new one opened: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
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
    // With the signal ignored, writing to a closed pipe fails with EPIPE instead of ending the
    // process.
    return ::sigemptyset(&action.sa_mask) == 0 && ::sigaction(SIGPIPE, &action, nullptr) == 0;
}

bool CatchStopRequests(void (*onStop)())
{
    // Stored before the handlers are installed, so that a signal arriving at once finds the
    // callback.
    g_onStop.store(onStop);
    const bool interrupt = std::signal(SIGINT, OnStopSignal) != SIG_ERR;
    const bool terminate = std::signal(SIGTERM, OnStopSignal) != SIG_ERR;
    return interrupt && terminate;
}

std::string HowToRunAsAdministrator(const std::vector<std::string>& commandLine)
{
    std::string command;
    for (const std::string& word : commandLine)
        command += (command.empty() ? "" : " ") + ShellQuoted(word);
    return "run it as root, for instance: sudo " + command;
}

}  // namespace platform
