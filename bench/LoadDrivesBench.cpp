// SPDX-License-Identifier: GPL-3.0-or-later
// How long one drive enumeration takes: the set-up pages run it on the user-interface thread
// under the wait dialog, so it has to stay well below the blink of an eye (50 ms) on a
// machine with ten disks.
#include "inventory/DriveEnumeration.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <vector>

#ifdef MW_BENCH_LOOP_DEVICES
#include "tests/support/devices/BlockDevices.h"
#endif

namespace {

constexpr int kDisks = 10;
constexpr uint64_t kDiskBytes = 1 << 20;

void LoadAllDrives(benchmark::State& state)
{
    DriveList drives;
    for (auto _ : state) {
        if (LoadDrives(drives) != 1)
            state.SkipWithError("LoadDrives failed");
        benchmark::DoNotOptimize(drives.data());
    }
    state.counters["drives"] = static_cast<double>(drives.size());
}
BENCHMARK(LoadAllDrives)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
#ifdef MW_BENCH_LOOP_DEVICES
    // Ten disks of our own where the system lets us; otherwise whatever disks there are.
    std::vector<std::unique_ptr<mwtest::LoopDevice>> disks;
    if (const std::string why = mwtest::LoopDevicesUnavailable(); why.empty()) {
        for (int i = 0; i < kDisks; ++i)
            disks.push_back(std::make_unique<mwtest::LoopDevice>(kDiskBytes));
    } else {
        std::fprintf(stderr, "no loop devices (%s): timing the disks there are\n", why.c_str());
    }
#else
    (void)kDisks;
    (void)kDiskBytes;
#endif
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
