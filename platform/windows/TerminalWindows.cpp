// SPDX-License-Identifier: GPL-3.0-or-later
// The console on Windows: a console handle is a terminal, a closed pipe fails the write (there
// is no signal to ignore), Ctrl-C, Ctrl-Break and a closed console window ask for a stop, and
// administrator rights come from a console started with "Run as administrator".
#include "platform/Terminal.h"

#include <windows.h>

#include <atomic>
#include <string_view>

namespace platform {
namespace {

std::atomic<void (*)()> g_onStop{nullptr};

// Runs on a thread the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        if (void (*onStop)() = g_onStop.load())
            onStop();
        return TRUE;  // handled: the job stops in its own time
    default:
        return FALSE;
    }
}

// Characters the command prompt and the program's argument parser take as they are.
bool IsPlainWord(const std::string& word)
{
    if (word.empty())
        return false;
    for (const char c : word) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::string_view("-_./\\:=@+,").find(c) != std::string_view::npos;
        if (!plain)
            return false;
    }
    return true;
}

// In double quotes, with a quote inside written \" and the backslashes before it doubled, as
// the C runtime reads arguments back.
std::string Quoted(const std::string& word)
{
    if (IsPlainWord(word))
        return word;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (const char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

}  // namespace

bool IsTerminal(StandardStream stream)
{
    DWORD which = STD_INPUT_HANDLE;
    switch (stream) {
    case StandardStream::Input: which = STD_INPUT_HANDLE; break;
    case StandardStream::Output: which = STD_OUTPUT_HANDLE; break;
    case StandardStream::Error: which = STD_ERROR_HANDLE; break;
    }
    const HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    // Only a console answers GetConsoleMode; files, pipes and NUL do not.
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

bool IgnoreBrokenPipes()
{
    return true;
}

bool CatchStopRequests(void (*onStop)())
{
    g_onStop.store(onStop);
    return SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
}

std::string HowToRunAsAdministrator(const std::vector<std::string>& commandLine)
{
    std::string command;
    for (const std::string& word : commandLine)
        command += (command.empty() ? "" : " ") + Quoted(word);
    return "run it from a command prompt started with \"Run as administrator\": " + command;
}

}  // namespace platform
