// SPDX-License-Identifier: GPL-3.0-or-later
// The job log entry of an engine message, and the texts of its sector and time.
#include "job/LogInformation.h"

#include "engine/Notifications.h"
#include "job/EngineMessages.h"
#include "platform/LocalTime.h"
#include "resources/StringTable.h"

#include <ctime>

// Looks an engine message up in the message table for its text id and icon kind, and builds a
// complete log entry from them with the sector and the time of the call. A message without a table
// row, or with a row that is not logged, gives nullopt, and MakeLogEntry then returns before it
// loads any text.
std::optional<LogEventKind> LogEventForMessage(uint32_t message)
{
    const EngineMessageRow* row = FindEngineMessage(message);
    if (!row || !row->IsLogged())
        return std::nullopt;
    return LogEventKind{row->logTextId, row->logKind};
}

std::string FormatLogSector(uint32_t wParam, uint32_t lParam)
{
    // wParam 1 with lParam 0 gives "4294967296".
    return std::to_string(JoinSector(wParam, lParam));
}

std::string FormatLogTime(int hour, int minute, int second)
{
    return std::to_string(hour) + " : " + std::to_string(minute) + " : " + std::to_string(second);
}

std::string CurrentLogTime()
{
    const std::time_t now = std::time(nullptr);
    // An entry without a usable clock still gets a time text, "0 : 0 : 0".
    std::tm local{};
    // The entries may be made on any thread.
    if (now == static_cast<std::time_t>(-1) || !platform::LocalTime(now, local))
        return FormatLogTime(0, 0, 0);
    return FormatLogTime(local.tm_hour, local.tm_min, local.tm_sec);
}

std::optional<CLogInformation> MakeLogEntry(uint32_t message, uint32_t wParam, uint32_t lParam)
{
    const auto event = LogEventForMessage(message);
    if (!event)
        return std::nullopt;
    return CLogInformation{event->kind, LoadString(event->stringId), FormatLogSector(wParam, lParam),
                           CurrentLogTime()};
}
