// SPDX-License-Identifier: GPL-3.0-or-later
// The durable point's book: the sector counters, the check for writes lost with a replaced
// destination, and the way back.
#include "engine/DurablePoint.h"

#include <algorithm>

void CDurablePoint::Begin(uint64_t startSector, uint32_t sectorSize, std::chrono::nanoseconds flushSpacing)
{
    m_flushSpacing = flushSpacing;
    m_lastFlushAt.reset();
    m_destinationOpensSeen = m_destinationOpens.load();
    m_replacedUnflushed = 0;
    m_rewindPending = false;
    m_sectorSize = sectorSize;
    m_startSector = startSector;
    m_durableSector = startSector;
    m_lastFlushSector = startSector;
    m_reachedSector = startSector;
    m_zeroSkipFrom = startSector;
    m_walk = 0;
    m_reportedSinceDurable.clear();
}

void CDurablePoint::NoteWrite(uint64_t endSector)
{
    m_reachedSector = std::max(m_reachedSector, endSector);
}

bool CDurablePoint::FlushDue(uint64_t endSector, Clock::time_point now)
{
    if ((endSector - m_lastFlushSector) * m_sectorSize < kFlushIntervalBytes)
        return false;
    if (m_lastFlushAt && now - *m_lastFlushAt < m_flushSpacing)
        return false;
    m_lastFlushSector = endSector;
    m_lastFlushAt = now;
    return true;
}

void CDurablePoint::Advance(uint64_t endSector, bool flushed)
{
    if (endSector <= m_durableSector)
        return;
    m_durableSector = endSector;
    m_reportedSinceDurable.erase(m_reportedSinceDurable.begin(), m_reportedSinceDurable.lower_bound({endSector, 0}));
    if (m_listener)
        m_listener->Durable(endSector, flushed);
}

bool CDurablePoint::LostWrites()
{
    const uint64_t opens = m_destinationOpens.load();
    if (opens != m_destinationOpensSeen) {
        m_destinationOpensSeen = opens;
        if (m_replacedUnflushed.exchange(0) != 0)
            m_rewindPending = true;
    }
    return m_rewindPending;
}

uint64_t CDurablePoint::TakeRewind()
{
    m_rewindPending = false;
    // Blocks of a new image past the durable point may hold data from before the loss (a
    // marker where the source now reads zeros): zero blocks are written again up to where the
    // copy had come.
    m_zeroSkipFrom = std::max(m_zeroSkipFrom, m_reachedSector);
    m_lastFlushSector = m_durableSector;
    ++m_walk;
    if (m_listener)
        m_listener->WentBack();
    return m_durableSector;
}

bool CDurablePoint::ShouldReport(uint64_t sector, uint32_t message)
{
    const auto [reported, isNew] = m_reportedSinceDurable.try_emplace({sector, message}, m_walk);
    return isNew || reported->second == m_walk;
}
