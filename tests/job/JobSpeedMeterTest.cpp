// SPDX-License-Identifier: GPL-3.0-or-later
// Speed and time left of a running job, from its progress reports.
#include <gtest/gtest.h>

#include "job/JobSpeedMeter.h"

namespace {

using namespace std::chrono_literals;
using Clock = CJobSpeedMeter::Clock;

constexpr int64_t kMiB = 1048576;

TEST(JobSpeedMeter, EstimatesFromTheLastSecondsAtMostOncePerSecond)
{
    CJobSpeedMeter meter;
    const Clock::time_point t0{};
    const int64_t total = 1000 * kMiB;

    EXPECT_FALSE(meter.Report(t0, 0, total));
    EXPECT_FALSE(meter.Report(t0 + 500ms, 5 * kMiB, total)) << "less than a second of reports";
    ASSERT_TRUE(meter.Report(t0 + 1s, 10 * kMiB, total));
    EXPECT_DOUBLE_EQ(meter.Shown()->bytesPerSecond, 10.0 * kMiB);
    EXPECT_EQ(meter.Shown()->secondsLeft, 99);
    EXPECT_FALSE(meter.Report(t0 + 1500ms, 15 * kMiB, total)) << "refreshed at most once a second";

    // The job slows down: after the window (10 s) only the recent reports count.
    int64_t done = 10 * kMiB;
    for (int s = 2; s <= 30; ++s) {
        done += 2 * kMiB;
        meter.Report(t0 + std::chrono::seconds(s), done, total);
    }
    EXPECT_NEAR(meter.Shown()->bytesPerSecond, 2.0 * kMiB, 1.0);
    EXPECT_EQ(meter.Shown()->secondsLeft, (total - done) / (2 * kMiB));
}

TEST(JobSpeedMeter, SparseReportsAndRestart)
{
    // A big drive reports a cell only every 15 s: the two latest reports still count.
    CJobSpeedMeter meter;
    const Clock::time_point t0{};
    meter.Report(t0, 0, 100 * kMiB);
    ASSERT_TRUE(meter.Report(t0 + 15s, 30 * kMiB, 100 * kMiB));
    EXPECT_DOUBLE_EQ(meter.Shown()->bytesPerSecond, 2.0 * kMiB);
    EXPECT_EQ(meter.Shown()->secondsLeft, 35);

    // A pause forgets everything: the time standing still is not counted.
    meter.Restart();
    EXPECT_FALSE(meter.Shown().has_value());
    EXPECT_FALSE(meter.Report(t0 + 600s, 32 * kMiB, 100 * kMiB));
    ASSERT_TRUE(meter.Report(t0 + 601s, 34 * kMiB, 100 * kMiB));
    EXPECT_DOUBLE_EQ(meter.Shown()->bytesPerSecond, 2.0 * kMiB);

    // Nothing moving: a speed of 0 and no time left.
    ASSERT_TRUE(meter.Report(t0 + 700s, 34 * kMiB, 100 * kMiB));
    EXPECT_EQ(meter.Shown()->bytesPerSecond, 0.0);
    EXPECT_FALSE(meter.Shown()->secondsLeft.has_value());
}

TEST(JobSpeedMeter, Text)
{
    EXPECT_EQ(FormatSpeedLine({12.34 * kMiB, 3723}), "12.3 MB/s, 1:02:03 left");
    EXPECT_EQ(FormatSpeedLine({0.5 * kMiB, 59}), "0.5 MB/s, 0:00:59 left");
    EXPECT_EQ(FormatSpeedLine({0.0, std::nullopt}), "0.0 MB/s");
    using Seconds = std::chrono::duration<double>;
    EXPECT_EQ(FormatAverageLine(static_cast<int64_t>(62 * 12.5 * kMiB), Seconds(62)), "12.5 MB/s average, 0:01:02");
    // Rounded up: a job shorter than a second still took a second.
    EXPECT_EQ(FormatAverageLine(static_cast<int64_t>(kMiB), Seconds(0.25)), "4.0 MB/s average, 0:00:01");
    EXPECT_EQ(FormatAverageLine(static_cast<int64_t>(kMiB), Seconds(0)), "0.0 MB/s average, 0:00:01");
    EXPECT_EQ(NoSpeedYetText(), "-");
}

TEST(JobDuration, CountsTheTimeRunAndLeavesThePausesOut)
{
    using namespace std::chrono_literals;
    const CJobDuration::Clock::time_point t0{};
    CJobDuration duration;
    duration.Start(t0);
    EXPECT_EQ(duration.Ran(t0 + 2s).count(), 2.0);
    duration.Pause(t0 + 3s);
    duration.Pause(t0 + 5s);  // a second pause changes nothing
    EXPECT_EQ(duration.Ran(t0 + 60s).count(), 3.0);
    duration.Resume(t0 + 60s);
    duration.Resume(t0 + 61s);  // nor does a second resume
    EXPECT_EQ(duration.Ran(t0 + 62s).count(), 5.0);
    duration.Start(t0 + 100s);  // a new job
    EXPECT_EQ(duration.Ran(t0 + 101s).count(), 1.0);
}

}  // namespace
