// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Console.h"

#include <cmath>
#include <cstdio>
#include <iostream>

namespace {

// Lets log lines, notes and a progress line share one terminal. The progress line is written
// without a newline, so each other line first erases it, prints itself and then draws it again
// from the stored text. The Locked helpers expect the caller to hold m_mutex.
constexpr const char* kClearLine = "\r\033[K";
constexpr double kBytesPerMegabyte = 1048576.0;

// Rounds to the nearest second: 3725.4 gives "1:02:05". Hours are not wrapped into days.
std::string Duration(double seconds)
{
    const auto total = static_cast<long long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    return text;
}

}  // namespace

CConsole::CConsole(bool liveProgress) : m_liveProgress(liveProgress) {}

void CConsole::EventLine(const std::string& line)
{
    std::lock_guard lock(m_mutex);
    ClearProgressLocked();
    std::cout << line << '\n' << std::flush;
    DrawProgressLocked();
}

void CConsole::Note(const std::string& text)
{
    std::lock_guard lock(m_mutex);
    ClearProgressLocked();
    std::cerr << text << '\n' << std::flush;
    DrawProgressLocked();
}

void CConsole::Progress(const std::string& text)
{
    // Read without the lock, which is fine for a const member.
    if (!m_liveProgress)
        return;
    std::lock_guard lock(m_mutex);
    m_progress = text;
    ClearProgressLocked();
    DrawProgressLocked();
}

void CConsole::EndProgress()
{
    std::lock_guard lock(m_mutex);
    if (m_progressShown)
        std::cerr << '\n' << std::flush;
    m_progressShown = false;
    // Without this the next log line would draw the finished progress line again.
    m_progress.clear();
}

void CConsole::ClearProgressLocked()
{
    if (m_progressShown)
        std::cerr << kClearLine;
    m_progressShown = false;
}

void CConsole::DrawProgressLocked()
{
    if (!m_liveProgress || m_progress.empty())
        return;
    std::cerr << m_progress << std::flush;
    m_progressShown = true;
}

std::string ProgressText(uint64_t sectorsDone, uint64_t totalSectors, uint32_t sectorSize,
                         double elapsedSeconds, uint64_t badSectors)
{
    // The percentage rounds up, as the progress page shows it.
    const double percent =
        totalSectors ? std::ceil(static_cast<double>(sectorsDone) / static_cast<double>(totalSectors) * 100.0)
                     : 0.0;
    const double bytesDone = static_cast<double>(sectorsDone) * sectorSize;
    const double rate = elapsedSeconds > 0 ? bytesDone / elapsedSeconds : 0.0;
    std::string left = "--:--:--";
    // The comparison keeps the unsigned subtraction from wrapping. Example: 2048 of 6144 sectors
    // of 512 bytes in 2 s is 0.5 MB/s, and the remaining 2 MB give "0:00:04".
    if (rate > 0 && totalSectors >= sectorsDone)
        left = Duration(static_cast<double>(totalSectors - sectorsDone) * sectorSize / rate);

    char text[160];
    std::snprintf(text, sizeof text, "%3.0f %%  %8.1f MB/s  %s left  %llu bad sector%s", percent,
                  rate / kBytesPerMegabyte, left.c_str(), static_cast<unsigned long long>(badSectors),
                  badSectors == 1 ? "" : "s");
    return text;
}

platform::MsgResult CConsoleMessageBox::Show(const platform::MessageBoxRequest& request)
{
    m_console.Note(request.caption + ": " + request.text);
    switch (request.buttons) {
    case platform::MsgButtons::Ok: return platform::MsgResult::Ok;
    case platform::MsgButtons::OkCancel: return platform::MsgResult::Cancel;
    case platform::MsgButtons::YesNo: return platform::MsgResult::No;
    }
    // Reached only for a button value without a case above.
    return platform::MsgResult::Ok;
}
