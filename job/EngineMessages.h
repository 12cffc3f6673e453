// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What each engine message means, in one table for every receiver of the engine's
// notifications: the progress page, the job log and the command line. A row gives the event
// a message reports and the entry the job log makes of it.
//
// Progress messages carry the cell reached (wParam) and the cells passed since the last
// report (lParam); every other message carries a sector, split as Notifications.h says.
#include <cstdint>

#include "job/LogInformation.h"

// The events the engine reports, one per message.
enum class EngineEvent {
    JobStarted,
    SourceProgress,       // the source's sector map reached a cell
    DestinationProgress,  // the same for the destination's map
    JobPaused,
    JobResumed,
    JobAborted,
    BadSector,   // a sector stayed unreadable; its marker was written
    WriteError,  // a write (or a flush) of the destination failed
    VerifyStarted, // the copy is durable; the destination is read back from the first sector
    VerifyError, // a sector read back differs from what was written
    FileSystemError,  // the image's file system reported a write-back error: writes may be lost
    MapWriteError,    // the map file could not be written; the last one written stays
    PartialSectorLeftOut,  // the image's last bytes make no whole sector and are not copied
    SourceLost,  // the source went away; the worker waits for it
    DestinationLost,
    JobFinished,
};

inline constexpr int kNotLogged = -1;

struct EngineMessageRow {
    uint32_t message;
    EngineEvent event;
    // The job log's entry: the string id of its text (kNotLogged for progress) and its
    // icon kind.
    int logTextId;
    int32_t logKind;

    bool IsLogged() const { return logTextId != kNotLogged; }
};

// The row of `message`; null for a number the engine does not send.
const EngineMessageRow* FindEngineMessage(uint32_t message);
