// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The two job log files in the program folder:
//   "SectorVault.log"       the current job: restarted by every job header
//   "SectorVault_Main.log"  every job: never truncated
// Plain single-byte text with CRLF line ends and no byte-order mark. Both files are opened,
// appended to and closed for every header and every entry; nothing stays open between
// events. A file that cannot be opened shows "Unable to create Log file" and nothing is
// written to either file for that header or entry.
//
// Used by the progress page and the command line, each from the thread that handles the
// engine's messages; the object keeps no state besides the two paths.
#include "inventory/PhysicalMedia.h"
#include "job/LogInformation.h"

#include <cstdint>
#include <string>

class CJobLogFile {
public:
    static constexpr const char* kJobLogName = "SectorVault.log";
    static constexpr const char* kMainLogName = "SectorVault_Main.log";
    static constexpr size_t kCellWidth = 24;
    static constexpr size_t kSeparatorWidth = 86;

    // folder: where both files live (the program folder; a test folder in tests).
    explicit CJobLogFile(const std::string& folder);

    const std::string& JobLogPath() const { return m_jobLogPath; }
    const std::string& MainLogPath() const { return m_mainLogPath; }

    // Appends the job header to the main log and restarts the job log with it. destination
    // is null for a surface scan. True when both files were written.
    bool WriteHeader(int32_t jobMode, const PHYSIACALMEDIA& source,
                     const PHYSIACALMEDIA* destination) const;
    // Appends one entry line to both files. True when both files were written.
    bool AppendEntry(const CLogInformation& entry) const;

    // The header text of a job, line ends included.
    static std::string HeaderText(int32_t jobMode, const PHYSIACALMEDIA& source,
                                  const PHYSIACALMEDIA* destination);
    // One entry line without its line end: event, sector and time, each padded to 24.
    static std::string EntryLine(const CLogInformation& entry);
    // <text> as a log line shows it: a backslash, a line break or any other control
    // character of a path or a drive's text written as an escape (\\, \n, \r, \t,
    // \x1b, \u009b), so that no text can start a line of its own or steer a terminal.
    static std::string Escaped(const std::string& text);

private:
    std::string m_jobLogPath;
    std::string m_mainLogPath;
};
