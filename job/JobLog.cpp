// SPDX-License-Identifier: GPL-3.0-or-later
// The job log of one job: header and entries.
#include "job/JobLog.h"

#include "job/EngineMessages.h"

// Turns engine messages into log entries: the job's start writes the header, then a logged message
// becomes an entry that the caller may see before it is appended to the files.
CJobLog::CJobLog(const CJobLogFile& files, int32_t jobMode, const PHYSIACALMEDIA& source,
                 const PHYSIACALMEDIA* destination)
    : m_files(files), m_jobMode(jobMode), m_source(source), m_destination(destination)
{
}

std::optional<CLogInformation> CJobLog::Record(uint32_t message, uint32_t wParam, uint32_t lParam,
                                               const BeforeWriting& beforeWriting) const
{
    const EngineMessageRow* row = FindEngineMessage(message);
    // The header must precede the entry, because writing it restarts the job log and would wipe an
    // entry already there.
    if (row && row->event == EngineEvent::JobStarted)
        m_files.WriteHeader(m_jobMode, m_source, m_destination);
    std::optional<CLogInformation> entry = MakeLogEntry(message, wParam, lParam);
    if (!entry)
        return std::nullopt;
    if (beforeWriting)
        beforeWriting(*entry);
    m_files.AppendEntry(*entry);
    return entry;
}
