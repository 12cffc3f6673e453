#include "job/LogInformation.h"

#include "engine/Notifications.h"
#include "resources/StringTable.h"

#include <ctime>

namespace {

// String ids of the event texts.
constexpr int kIdsStarted = 0;
constexpr int kIdsPaused = 1;
constexpr int kIdsResumed = 2;
constexpr int kIdsAborted = 3;
constexpr int kIdsReadError = 20;
constexpr int kIdsWriteError = 21;
constexpr int kIdsVerifyError = 22;
constexpr int kIdsCompleted = 3069;
constexpr int kIdsSourceUnplugged = 3070;
constexpr int kIdsDestinationUnplugged = 3071;

}  // namespace

std::optional<LogEventKind> LogEventForMessage(uint32_t message)
{
    switch (message) {
    case WM_JOB_STARTED: return LogEventKind{kIdsStarted, kLogKindEvent};
    case WM_JOB_PAUSED: return LogEventKind{kIdsPaused, kLogKindEvent};
    case WM_JOB_RESUMED: return LogEventKind{kIdsResumed, kLogKindEvent};
    case WM_JOB_ABORTED: return LogEventKind{kIdsAborted, kLogKindEvent};
    case WM_BAD_SECTOR: return LogEventKind{kIdsReadError, kLogKindError};
    case WM_WRITE_ERROR: return LogEventKind{kIdsWriteError, kLogKindError};
    case WM_VERIFY_ERROR: return LogEventKind{kIdsVerifyError, kLogKindError};
    case WM_SOURCE_LOST: return LogEventKind{kIdsSourceUnplugged, kLogKindError};
    case WM_DESTINATION_LOST: return LogEventKind{kIdsDestinationUnplugged, kLogKindError};
    case WM_JOB_FINISHED: return LogEventKind{kIdsCompleted, kLogKindCompletion};
    default: return std::nullopt;
    }
}

std::string FormatLogSector(uint32_t wParam, uint32_t lParam)
{
    return std::to_string(JoinSector(wParam, lParam));
}

std::string FormatLogTime(int hour, int minute, int second)
{
    return std::to_string(hour) + " : " + std::to_string(minute) + " : " + std::to_string(second);
}

std::string CurrentLogTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r: the entries may be made on any thread.
    if (now == static_cast<std::time_t>(-1) || !localtime_r(&now, &local))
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
