// SPDX-License-Identifier: GPL-3.0-or-later
#include "inventory/SizeText.h"

#include <cstdio>

namespace {

// Both formatters divide by 1024 steps and pick the unit before rounding, so one byte short of 1
// GiB reads "1024.00 MB", not "1.00 GB".
constexpr double kKilo = 1024.0;
constexpr double kMega = 1048576.0;

std::string Format(const char* format, double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

}  // namespace

std::string FormatSizeText(int64_t bytes)
{
    const double megabytes = static_cast<double>(bytes) / kMega;
    if (megabytes >= kKilo)
        return Format("%.2f GB", megabytes / kKilo);
    return Format("%.2f MB", megabytes);
}

// Thresholds are in kilobytes: kMega of them make 1 GB, kKilo make 1 MB. A negative size passes
// every threshold and prints as bytes.
std::string FormatSizeTextFine(int64_t bytes)
{
    const double kilobytes = static_cast<double>(bytes) / kKilo;
    if (kilobytes >= kMega)
        return Format("%.2f GB", kilobytes / kMega);
    if (kilobytes >= kKilo)
        return Format("%.2f MB", kilobytes / kKilo);
    if (kilobytes >= 1.0)
        return Format("%.2f KB", kilobytes);
    return Format("%.0f Bytes", static_cast<double>(bytes));
}
