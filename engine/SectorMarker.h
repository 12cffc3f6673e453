// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The text written in place of a sector that stayed unreadable.
//
// A 24-byte pattern is written at offsets 0, 16, ..., 480 of every 512-byte part of the
// sector (31 copies, each overlapping the next by 8 bytes). Bytes 504-511 of each part are
// not touched: they keep what the buffer held before, i.e. the end of the last read into it.
// Which marker a sector carries tells whether re-reads were made.
#include <cstddef>
#include <cstdint>

enum class SectorMarker {
    AfterRetries,  // marker A: "**HALVORSTRAND**" and 8 zero bytes; re-reads were made
    NoRetries,     // marker B: "** HALVORSTRAND**" and 7 zero bytes; no re-reads configured
};

// The unit the pattern repeats in; larger sectors are filled part by part.
inline constexpr size_t kMarkerPartBytes = 512;

// Fills `length` bytes at `sector` with the marker. A trailing part shorter than 512 bytes
// gets the copies that fit, the last one cut off at the end of the part.
void FillSectorMarker(uint8_t* sector, size_t length, SectorMarker marker);
