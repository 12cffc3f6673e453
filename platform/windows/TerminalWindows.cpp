// The console on Windows: a console handle is a terminal, a closed pipe fails the write (there
// is no signal to ignore), and Ctrl-C, Ctrl-Break and a closed console window ask for a stop.
#include "platform/Terminal.h"

#include <windows.h>

#include <atomic>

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

}  // namespace platform
