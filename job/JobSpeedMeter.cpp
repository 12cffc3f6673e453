// SPDX-License-Identifier: GPL-3.0-or-later
#include "job/JobSpeedMeter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "resources/StringTable.h"
#include "job/JobStrings.h"

namespace {

// Works out the speed, time left and running time of a job and formats them as text. The meter
// keeps recent progress samples and takes the rate between the oldest and the newest, renewing its
// estimate no faster than the refresh interval. A separate duration counter adds up the stretches
// between start, pause and resume. Both get the current time from the caller.
constexpr double kBytesPerMegabyte = 1048576.0;

}  // namespace

CJobSpeedMeter::CJobSpeedMeter(std::chrono::milliseconds window, std::chrono::milliseconds refresh)
    : m_window(window), m_refresh(refresh)
{
}

// Dropping the samples keeps the time before the restart out of the next rate; dropping m_shownAt
// lifts the wait since the last estimate.
void CJobSpeedMeter::Restart()
{
    m_samples.clear();
    m_shown.reset();
    m_shownAt.reset();
}

bool CJobSpeedMeter::Report(Clock::time_point now, int64_t bytesDone, int64_t bytesTotal)
{
    m_samples.push_back(Sample{now, bytesDone});
    // Two samples stay even when they are older than the window, so reports that come far apart
    // still give a rate.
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
    // A byte count that went backwards gives 0, not a negative speed.
    estimate.bytesPerSecond = std::max(0.0, static_cast<double>(bytesDone - first.bytesDone) / seconds);
    // At rate 0 secondsLeft stays empty and FormatSpeedLine shows the speed alone. Otherwise 10 MB
    // in 2 s with 52 MB left gives 5 MB/s and 10.4 s, rounded up to 11.
    if (estimate.bytesPerSecond > 0) {
        const double left = static_cast<double>(std::max<int64_t>(0, bytesTotal - bytesDone));
        estimate.secondsLeft = static_cast<int64_t>(std::ceil(left / estimate.bytesPerSecond));
    }
    m_shown = estimate;
    m_shownAt = now;
    return true;
}

void CJobDuration::Start(Clock::time_point now)
{
    m_before = std::chrono::duration<double>(0);
    m_runningSince = now;
}

void CJobDuration::Pause(Clock::time_point now)
{
    // A second pause in a row adds nothing.
    if (!m_runningSince)
        return;
    m_before += now - *m_runningSince;
    m_runningSince.reset();
}

void CJobDuration::Resume(Clock::time_point now)
{
    // Resuming while running must not move the start, or the stretch so far would be lost.
    if (!m_runningSince)
        m_runningSince = now;
}

std::chrono::duration<double> CJobDuration::Ran(Clock::time_point now) const
{
    if (!m_runningSince)
        return m_before;
    return m_before + std::chrono::duration<double>(now - *m_runningSince);
}

namespace {

// Hours are not wrapped into days: 3725 gives 1:02:05, 90000 gives 25:00:00.
std::string ClockText(int64_t seconds)
{
    char text[64];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

std::string Rate(double bytesPerSecond)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %s", bytesPerSecond / kBytesPerMegabyte, LoadString(kStrSpeedUnit).c_str());
    return text;
}

}  // namespace

std::string FormatSpeedLine(const CJobSpeedMeter::Estimate& estimate)
{
    if (!estimate.secondsLeft)
        return Rate(estimate.bytesPerSecond);
    return Rate(estimate.bytesPerSecond) + ", " + ClockText(*estimate.secondsLeft) + " " + LoadString(kStrTimeLeft);
}

std::string FormatAverageLine(int64_t bytes, std::chrono::duration<double> ran)
{
    const double seconds = ran.count();
    const double rate = seconds > 0 ? static_cast<double>(std::max<int64_t>(0, bytes)) / seconds : 0.0;
    // Rounded up and at least one second, so a job of 0.3 s reads 0:00:01; the rate above uses the
    // exact time.
    const auto whole = static_cast<int64_t>(std::max(1.0, std::ceil(seconds)));
    return Rate(rate) + " " + LoadString(kStrAverage) + ", " + ClockText(whole);
}

std::string NoSpeedYetText()
{
    return LoadString(kStrNoSpeedYet);
}
