// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The engine's notifications: fixed message numbers and the 64-bit split.
#include <cstdint>

inline constexpr uint32_t WM_APP_BASE = 32768;  // WM_APP

inline constexpr uint32_t WM_JOB_ABORTED = WM_APP_BASE + 101;           // 32869
inline constexpr uint32_t WM_JOB_STARTED = WM_APP_BASE + 102;           // 32870
inline constexpr uint32_t WM_JOB_PAUSED = WM_APP_BASE + 103;            // 32871
inline constexpr uint32_t WM_JOB_RESUMED = WM_APP_BASE + 104;           // 32872
inline constexpr uint32_t WM_SOURCE_LOST = WM_APP_BASE + 106;           // 32874
inline constexpr uint32_t WM_DESTINATION_LOST = WM_APP_BASE + 107;      // 32875
inline constexpr uint32_t WM_SOURCE_PROGRESS = WM_APP_BASE + 108;       // 32876
inline constexpr uint32_t WM_DESTINATION_PROGRESS = WM_APP_BASE + 109;  // 32877
inline constexpr uint32_t WM_JOB_FINISHED = WM_APP_BASE + 110;          // 32878
inline constexpr uint32_t WM_BAD_SECTOR = WM_APP_BASE + 111;            // 32879
inline constexpr uint32_t WM_WRITE_ERROR = WM_APP_BASE + 112;           // 32880
inline constexpr uint32_t WM_VERIFY_ERROR = WM_APP_BASE + 113;          // 32881: read back differs
inline constexpr uint32_t WM_VERIFY_STARTED = WM_APP_BASE + 114;        // 32882: the read-back begins
inline constexpr uint32_t WM_FILE_SYSTEM_ERROR = WM_APP_BASE + 115;     // 32883: the image's file system lost writes
inline constexpr uint32_t WM_MAP_WRITE_ERROR = WM_APP_BASE + 116;       // 32884: the map file could not be written
inline constexpr uint32_t WM_PARTIAL_SECTOR_LEFT_OUT = WM_APP_BASE + 117;  // 32885: the image's last bytes make no sector

// A 64-bit sector number travels as wParam = high 32 bits, lParam = low 32 bits.
inline constexpr uint32_t SectorHigh(uint64_t sector) { return static_cast<uint32_t>(sector >> 32); }
inline constexpr uint32_t SectorLow(uint64_t sector) { return static_cast<uint32_t>(sector); }
inline constexpr uint64_t JoinSector(uint32_t wParam, uint32_t lParam)
{
    return (static_cast<uint64_t>(wParam) << 32) | lParam;
}

// The receiver of the engine's notifications (the progress page, or the command line).
// Send is synchronous: it returns only when the receiver has handled the message, so a
// handler may read the engine's fields while the worker waits. The result is ignored.
class IEngineReceiver {
public:
    virtual ~IEngineReceiver() = default;
    virtual void Send(uint32_t message, uint32_t wParam, uint32_t lParam) = 0;
    // Called on the receiver's own thread while it waits for the worker to stop: handles a
    // Send the worker is blocked in, if the receiver runs handlers on that thread.
    virtual void ServeWhileWaiting() {}
};
