// The loop of a power-cut sweep over a run the crash-state file system recorded: each sampled cut
// in one crash mode (torn sectors drawn a few times per cut) is written back under the root, then
// the caller's recovery runs on it with a trace naming the state, so a failure replays alone.
#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "crash_file_system.h"

namespace testsupport {

struct CrashSweepPlan {
    std::size_t cuts;        // in a normal run
    std::size_t longerCuts;  // with SUITE_LONG_SWEEPS=1
    std::uint64_t seed;
    int tornDraws = 3;  // torn sectors are drawn anew for each of these seeds per cut
};

// How many of the acknowledged log positions `acknowledged` (ascending) a crash at `cut` keeps.
inline std::size_t AcknowledgedBy(const std::vector<std::size_t>& acknowledged, std::size_t cut) {
    std::size_t kept = 0;
    while (kept < acknowledged.size() && acknowledged[kept] <= cut) ++kept;
    return kept;
}

// Materialises each crash state of `plan` in `mode` into the crash file system's root and calls
// `recover(cut)` on it; stops at the first fatal failure. Returns the number of states visited.
template <typename Recover>
std::size_t SweepCrashStates(const hhs::CrashFileSystem& crash, const hhs::CrashMode& mode,
                             const CrashSweepPlan& plan, Recover&& recover) {
    const int draws = mode.data == hhs::CrashData::kTorn ? plan.tornDraws : 1;
    std::size_t visited = 0;
    for (std::size_t cut : crash.Cuts(hhs::SweepCutCount(plan.cuts, plan.longerCuts), plan.seed))
        for (int draw = 0; draw < draws; ++draw) {
            const std::uint64_t seed = plan.seed + static_cast<std::uint64_t>(draw);
            SCOPED_TRACE("cut " + std::to_string(cut) + " of " + std::to_string(crash.Now()) + ", " +
                         mode.label + ", seed " + std::to_string(seed));
            std::string error;
            EXPECT_TRUE(crash.Materialise(cut, mode, seed, crash.Root(), &error)) << error;
            if (::testing::Test::HasFailure()) return visited;
            recover(cut);
            ++visited;
            if (::testing::Test::HasFailure()) return visited;
        }
    std::printf("[ sweep    ] %zu crash states (%s)\n", visited, mode.label);
    return visited;
}

// A test name part for a case label: letters and digits kept, the rest '_'.
inline std::string SweepCaseName(std::string label) {
    for (char& c : label)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return label;
}

}  // namespace testsupport
