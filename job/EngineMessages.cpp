// SPDX-License-Identifier: GPL-3.0-or-later
// The table of the engine's messages.
#include "job/EngineMessages.h"

#include <iterator>

#include "engine/Notifications.h"

namespace {

// String ids of the log entries' texts.
constexpr int kIdsStarted = 0;
// Id 0 is the text of a real entry, which is why kNotLogged is -1 and IsLogged() compares with
// that instead of testing for zero.
constexpr int kIdsPaused = 1;
constexpr int kIdsResumed = 2;
constexpr int kIdsAborted = 3;
constexpr int kIdsReadError = 20;
constexpr int kIdsWriteError = 21;
constexpr int kIdsVerifyError = 22;
constexpr int kIdsVerifyStarted = 23;
constexpr int kIdsFileSystemError = 24;
constexpr int kIdsMapWriteError = 25;
constexpr int kIdsPartialSectorLeftOut = 26;
constexpr int kIdsCompleted = 3069;
constexpr int kIdsSourceUnplugged = 3070;
constexpr int kIdsDestinationUnplugged = 3071;

// The fields follow EngineMessageRow: message, event, text id, icon kind. The last two are both
// integers, so swapping them would still compile and log the wrong text. The two progress rows
// carry kNotLogged, so receivers still learn their event although IsLogged() is false for them.
constexpr EngineMessageRow kEngineMessages[] = {
    {WM_JOB_STARTED, EngineEvent::JobStarted, kIdsStarted, kLogKindEvent},
    {WM_SOURCE_PROGRESS, EngineEvent::SourceProgress, kNotLogged, kLogKindEvent},
    {WM_DESTINATION_PROGRESS, EngineEvent::DestinationProgress, kNotLogged, kLogKindEvent},
    {WM_JOB_PAUSED, EngineEvent::JobPaused, kIdsPaused, kLogKindEvent},
    {WM_JOB_RESUMED, EngineEvent::JobResumed, kIdsResumed, kLogKindEvent},
    {WM_JOB_ABORTED, EngineEvent::JobAborted, kIdsAborted, kLogKindEvent},
    {WM_BAD_SECTOR, EngineEvent::BadSector, kIdsReadError, kLogKindError},
    {WM_WRITE_ERROR, EngineEvent::WriteError, kIdsWriteError, kLogKindError},
    {WM_VERIFY_STARTED, EngineEvent::VerifyStarted, kIdsVerifyStarted, kLogKindEvent},
    {WM_VERIFY_ERROR, EngineEvent::VerifyError, kIdsVerifyError, kLogKindError},
    {WM_FILE_SYSTEM_ERROR, EngineEvent::FileSystemError, kIdsFileSystemError, kLogKindError},
    {WM_MAP_WRITE_ERROR, EngineEvent::MapWriteError, kIdsMapWriteError, kLogKindError},
    {WM_PARTIAL_SECTOR_LEFT_OUT, EngineEvent::PartialSectorLeftOut, kIdsPartialSectorLeftOut, kLogKindEvent},
    {WM_SOURCE_LOST, EngineEvent::SourceLost, kIdsSourceUnplugged, kLogKindError},
    {WM_DESTINATION_LOST, EngineEvent::DestinationLost, kIdsDestinationUnplugged, kLogKindError},
    {WM_JOB_FINISHED, EngineEvent::JobFinished, kIdsCompleted, kLogKindCompletion},
};

}  // namespace

// Scans the table from the top, so if a message number stood in two rows the upper one would win.
// The pointer leads into the constant table and stays valid for the whole run; the caller does not
// own it and must test it for null, as CJobLog::Record does.
const EngineMessageRow* FindEngineMessage(uint32_t message)
{
    for (const EngineMessageRow& row : kEngineMessages) {
        if (row.message == message)
            return &row;
    }
    return nullptr;
}
