// SPDX-License-Identifier: GPL-3.0-or-later
// The copy engine's transfers: positioned reads and writes of source and destination with
// the transient retries and the wait for a drive that was unplugged.
#include <chrono>
#include <thread>

#include "engine/CloneDiskCore.h"

namespace {

using platform::IoError;
using platform::IoStatus;

// ERROR_FILE_NOT_FOUND is worth this many attempts of one read or write.
constexpr int kReadAttempts = 2;
constexpr int kWriteAttempts = 10;
// How often the wait for an unplugged drive looks at its flags.
constexpr auto kUnplugPollInterval = std::chrono::milliseconds(10);
// Status of a transfer on a side that has no open handle.
constexpr IoStatus kNoHandle{IoError::Failed, 0};
// Status of a worker's transfer on a side whose drive the page found gone and could not open
// again yet: it has no handle until it can, and the transfer waits for the drive like one that
// found it gone itself (rather than failing its sectors as write errors or bad sectors). Off
// the worker nobody could end that wait, and such a transfer just fails.
constexpr IoStatus kHandleAwaited{IoError::DeviceGone, 0};
// Status of a request on a destination handle that answered "gone" before (m_destinationGone).
constexpr IoStatus kHandleGone{IoError::DeviceGone, 0};

}  // namespace

int CCloneDiskCore::ReadSectors(uint64_t firstSector, void* buffer, uint32_t length)
{
    return Transfer(IoOp::ReadSource, firstSector, buffer, nullptr, length) == IoOutcome::Done;
}

int CCloneDiskCore::WriteSectors(uint64_t firstSector, const void* buffer, uint32_t length)
{
    return Transfer(IoOp::WriteDestination, firstSector, nullptr, buffer, length) == IoOutcome::Done;
}

// One positioned read (readInto set) or write (writeFrom set), or a flush of the destination,
// with the transient retries and the wait for an unplugged drive. Reads of the destination
// count as reads for the retries; a flush as a write. Every request on the destination first
// looks whether the destination was replaced with writes lost (Rewind: nothing is done).
CCloneDiskCore::IoOutcome CCloneDiskCore::Transfer(IoOp op, uint64_t firstSector, void* readInto,
                                                   const void* writeFrom, uint32_t length)
{
    const bool onDestination = op != IoOp::ReadSource;
    const bool writing = op == IoOp::WriteDestination || op == IoOp::FlushDestination;
    const uint64_t offset = firstSector * SectorSize;
    const int attemptsOnNotFound = writing ? kWriteAttempts : kReadAttempts;
    std::atomic<int>& lost = onDestination ? DestinationLost : SourceLost;
    std::atomic<int>& waiting = onDestination ? DestinationWaiting : SourceWaiting;
    const std::atomic<int>& reopening = onDestination ? ReopenDestination : ReopenSource;
    const CWorkerThread* worker = m_worker.load();
    const bool onWorker = worker && worker->IsCurrentThread();
    if (op == IoOp::WriteDestination)
        m_durable.NoteWrite(firstSector + (length + SectorSize - 1) / SectorSize);
    int attempts = 0;
    for (;;) {
        if (onDestination && m_durable.LostWrites())
            return IoOutcome::Rewind;
        // The handle is looked up for every attempt: the page may have reopened it meanwhile.
        const std::shared_ptr<platform::IDevice> source = onDestination ? nullptr : m_source.Get();
        platform::IDevice* device = onDestination ? m_destination.get() : source.get();
        IoStatus status = onWorker && reopening ? kHandleAwaited : kNoHandle;
        if (device && onDestination && m_destinationGone) {
            status = kHandleGone;
        } else if (device) {
            switch (op) {
            case IoOp::ReadSource:
            case IoOp::ReadDestination: status = device->ReadAt(offset, readInto, length); break;
            case IoOp::WriteDestination: status = device->WriteAt(offset, writeFrom, length); break;
            case IoOp::FlushDestination: status = device->Flush(); break;
            }
        }
        if (status.ok())
            return IoOutcome::Done;
        if (device && onDestination && status.error == IoError::DeviceGone)
            m_destinationGone = true;
        ++attempts;
        switch (status.error) {
        case IoError::NotFound:
            if (attempts < attemptsOnNotFound)
                continue;
            return IoOutcome::Failed;
        case IoError::DeviceGone:
            lost = 1;
            if (!WaitForDevice(waiting, onDestination ? WM_DESTINATION_LOST : WM_SOURCE_LOST,
                               onDestination ? firstSector : CurrentSector))
                return IoOutcome::Failed;
            if (lost) {
                lost = 0;
                continue;
            }
            return IoOutcome::Failed;
        default:
            return IoOutcome::Failed;
        }
    }
}


bool CCloneDiskCore::WaitForDevice(std::atomic<int>& waiting, uint32_t lostMessage, uint64_t sector)
{
    if (!waiting) {
        waiting = 1;
        Notify(lostMessage, sector);
    }
    while (waiting) {
        std::this_thread::sleep_for(kUnplugPollInterval);
        SafePoint();
        if (AbortRequested)
            return false;
    }
    return true;
}
