// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How fast a job goes and when it will end, measured from its progress reports.
// UI-free: the page feeds it the reports with their times and shows what it says.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

class CJobSpeedMeter {
public:
    using Clock = std::chrono::steady_clock;

    struct Estimate {
        double bytesPerSecond = 0;
        std::optional<int64_t> secondsLeft;  // unknown while nothing moves
    };

    // Reports older than <window> no longer count (the latest two always do); the shown
    // estimate changes at most once per <refresh>.
    explicit CJobSpeedMeter(std::chrono::milliseconds window = std::chrono::seconds(10),
                            std::chrono::milliseconds refresh = std::chrono::seconds(1));

    // Forgets every report: at a job start, a pause and a resume, so that time spent
    // standing still is not taken for slowness.
    void Restart();

    // A progress report: <bytesDone> of <bytesTotal> at <now>. Returns true when the
    // estimate to show has changed (never more than once per refresh interval).
    bool Report(Clock::time_point now, int64_t bytesDone, int64_t bytesTotal);

    // The estimate last returned by Report as changed; none before the first one.
    const std::optional<Estimate>& Shown() const { return m_shown; }

private:
    struct Sample {
        Clock::time_point time;
        int64_t bytesDone;
    };

    std::chrono::milliseconds m_window;
    std::chrono::milliseconds m_refresh;
    std::deque<Sample> m_samples;
    std::optional<Estimate> m_shown;
    std::optional<Clock::time_point> m_shownAt;
};

// How long a job has run, its pauses left out, and how fast it went on average.
class CJobDuration {
public:
    using Clock = CJobSpeedMeter::Clock;

    // The job runs from <now> (again from nothing: a new job).
    void Start(Clock::time_point now);
    // It stands still from <now> / runs again from <now>; a second pause or resume in a row
    // changes nothing.
    void Pause(Clock::time_point now);
    void Resume(Clock::time_point now);
    // The time it ran up to <now> (up to the pause while it stands still).
    std::chrono::duration<double> Ran(Clock::time_point now) const;

private:
    std::chrono::duration<double> m_before{0};  // run before the last start or resume
    std::optional<Clock::time_point> m_runningSince;
};

// The text of an estimate: "12.3 MB/s, 1:02:03 left", or "0.0 MB/s" when the time left is
// unknown (megabytes of 1,048,576 bytes, as every size text of the program).
std::string FormatSpeedLine(const CJobSpeedMeter::Estimate& estimate);
// The text after a job: "12.3 MB/s average, 0:01:02", the rate over the time it ran and that
// time, in whole seconds rounded up (a job shorter than a second took 0:00:01).
std::string FormatAverageLine(int64_t bytes, std::chrono::duration<double> ran);
// The text before the first estimate: a dash.
std::string NoSpeedYetText();
