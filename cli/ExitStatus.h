// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Exit status of mirrorwell-cli.
inline constexpr int kExitCompleted = 0;      // completed, every sector read (and written)
inline constexpr int kExitSectorErrors = 1;   // completed with unreadable sectors or write errors
inline constexpr int kExitUsage = 2;          // bad usage
inline constexpr int kExitRefused = 3;        // a check failed, not confirmed, or the engine refused
inline constexpr int kExitStopped = 4;        // stopped (Ctrl-C), or given up on an unplugged drive
