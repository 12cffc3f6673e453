// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Size texts shown to the user.
#include <cstdint>
#include <string>

// bytes / 1 MiB as "%.2f MB", or as "%.2f GB" from 1024 MB on.
std::string FormatSizeText(int64_t bytes);
// "%.0f Bytes", "%.2f KB", "%.2f MB" or "%.2f GB", whichever unit is the largest reached.
std::string FormatSizeTextFine(int64_t bytes);
