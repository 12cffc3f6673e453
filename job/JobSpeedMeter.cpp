#include "job/JobSpeedMeter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "resources/StringTable.h"
#include "job/JobStrings.h"

namespace {

constexpr double kBytesPerMegabyte = 1048576.0;

}  // namespace

CJobSpeedMeter::CJobSpeedMeter(std::chrono::milliseconds window, std::chrono::milliseconds refresh)
    : m_window(window), m_refresh(refresh)
{
}

void CJobSpeedMeter::Restart()
{
    m_samples.clear();
    m_shown.reset();
    m_shownAt.reset();
}

bool CJobSpeedMeter::Report(Clock::time_point now, int64_t bytesDone, int64_t bytesTotal)
{
    m_samples.push_back(Sample{now, bytesDone});
    while (m_samples.size() > 2 && m_samples.front().time < now - m_window)
        m_samples.pop_front();
    if (m_samples.size() < 2)
        return false;
    if (m_shownAt && now - *m_shownAt < m_refresh)
        return false;

    // The first estimate waits for a refresh interval's worth of reports.
    const Sample& first = m_samples.front();
    if (now - first.time < m_refresh)
        return false;
    const double seconds = std::chrono::duration<double>(now - first.time).count();

    Estimate estimate;
    estimate.bytesPerSecond = std::max(0.0, static_cast<double>(bytesDone - first.bytesDone) / seconds);
    if (estimate.bytesPerSecond > 0) {
        const double left = static_cast<double>(std::max<int64_t>(0, bytesTotal - bytesDone));
        estimate.secondsLeft = static_cast<int64_t>(std::ceil(left / estimate.bytesPerSecond));
    }
    m_shown = estimate;
    m_shownAt = now;
    return true;
}

std::string FormatSpeedLine(const CJobSpeedMeter::Estimate& estimate)
{
    char text[128];
    const double megabytes = estimate.bytesPerSecond / kBytesPerMegabyte;
    if (!estimate.secondsLeft) {
        std::snprintf(text, sizeof text, "%.1f %s", megabytes, LoadString(kStrSpeedUnit).c_str());
        return text;
    }
    const int64_t total = *estimate.secondsLeft;
    std::snprintf(text, sizeof text, "%.1f %s, %lld:%02lld:%02lld %s", megabytes,
                  LoadString(kStrSpeedUnit).c_str(), static_cast<long long>(total / 3600),
                  static_cast<long long>(total / 60 % 60), static_cast<long long>(total % 60),
                  LoadString(kStrTimeLeft).c_str());
    return text;
}
