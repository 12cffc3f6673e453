// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One job log entry and how an engine message becomes one.
#include <cstdint>
#include <optional>
#include <string>

// Icon kinds of a log entry (the row icon index of the log list).
inline constexpr int32_t kLogKindEvent = 0;       // normal event
inline constexpr int32_t kLogKindError = 1;       // error or unplug
inline constexpr int32_t kLogKindCompletion = 2;  // completion

struct CLogInformation {
    int32_t LogKind = kLogKindEvent;
    std::string LogEvent;   // event text from the string table
    std::string LogSector;  // the message's 64-bit sector value in decimal
    std::string LogTime;    // local time "%d : %d : %d"
};

// The string id of the event text and the icon kind that an engine message is logged with.
struct LogEventKind {
    int stringId;
    int32_t kind;
};

// The log event of an engine message; nullopt for messages that are not logged (progress).
std::optional<LogEventKind> LogEventForMessage(uint32_t message);

// The sector value of a message (wParam high 32 bits, lParam low 32 bits) in decimal.
std::string FormatLogSector(uint32_t wParam, uint32_t lParam);
// "%d : %d : %d", no leading zeros.
std::string FormatLogTime(int hour, int minute, int second);
// The local time now, formatted as above.
std::string CurrentLogTime();

// The entry for an engine message at the current local time; nullopt when it is not logged.
std::optional<CLogInformation> MakeLogEntry(uint32_t message, uint32_t wParam, uint32_t lParam);
