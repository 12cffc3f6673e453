// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The terminal side of a running job: log event lines on stdout, notes and message boxes on
// stderr, and a live progress line on stderr when stderr is a terminal. Calls come from the
// worker thread (inside the engine's notifications) and from the main thread, so every
// write is made under one lock.
#include "platform/MessageBox.h"

#include <cstdint>
#include <mutex>
#include <string>

class CConsole {
public:
    explicit CConsole(bool liveProgress);

    // One log event line on stdout.
    void EventLine(const std::string& line);
    // One line on stderr.
    void Note(const std::string& text);
    // Replaces the live progress line (nothing when stderr is not a terminal).
    void Progress(const std::string& text);
    // Ends the live progress line, leaving its last state on screen.
    void EndProgress();

private:
    void ClearProgressLocked();
    void DrawProgressLocked();

    std::mutex m_mutex;
    const bool m_liveProgress;
    bool m_progressShown = false;
    std::string m_progress;
};

// The progress line: percentage, rate, time left and bad sectors so far.
std::string ProgressText(uint64_t sectorsDone, uint64_t totalSectors, uint32_t sectorSize,
                         double elapsedSeconds, uint64_t badSectors);

// Message boxes of the command line: "caption: text" on stderr. Questions are answered
// with their negative button (No, Cancel): nothing is agreed to on the user's behalf.
class CConsoleMessageBox final : public platform::IMessageBox {
public:
    explicit CConsoleMessageBox(CConsole& console) : m_console(console) {}
    platform::MsgResult Show(const platform::MessageBoxRequest& request) override;

private:
    CConsole& m_console;
};
