// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The job log of one job: the header when the job starts, then one entry for every engine
// message that is logged, each written to both job log files (JobLogFile.h). The progress
// page and the command line log through it, from the thread that handles the engine's
// messages; each shows the entry its own way (a list row, a line on the terminal).
#include "inventory/PhysicalMedia.h"
#include "job/JobLogFile.h"
#include "job/LogInformation.h"

#include <cstdint>
#include <functional>
#include <optional>

class CJobLog {
public:
    using BeforeWriting = std::function<void(const CLogInformation&)>;

    // The files and the job's records must outlive the log; `destination` is null for a
    // surface scan. The records are read when the header is written.
    CJobLog(const CJobLogFile& files, int32_t jobMode, const PHYSIACALMEDIA& source,
            const PHYSIACALMEDIA* destination);

    // Logs an engine message at the current local time: the start of the job first writes
    // the job header, then the entry goes to both files. `beforeWriting` sees the entry before
    // the files do (a file that cannot be written shows its box after it). Returns the entry,
    // nullopt for a message that is not logged. A file that cannot be written has shown its
    // box; the entry is returned all the same.
    std::optional<CLogInformation> Record(uint32_t message, uint32_t wParam, uint32_t lParam,
                                          const BeforeWriting& beforeWriting = {}) const;

private:
    const CJobLogFile& m_files;
    int32_t m_jobMode;
    const PHYSIACALMEDIA& m_source;
    const PHYSIACALMEDIA* m_destination;
};
