// A FileSystem for tests that records a run under one folder and rebuilds that folder as a power
// cut at any point of the run could have left it.
//
// It is a FaultyFileSystem with name recording on: the calls reach the real disk, so the code
// under test runs as it always does, and every open, write, flush, rename, delete, folder make and
// folder flush under the root is logged. From the log it keeps, per file, what was flushed and
// what was written since, and per folder which names (creates, renames, deletes) were flushed by
// a FlushFolder of that folder. A crash state at cut k (the first k log entries happened, the
// rest never did) comes in these kinds:
//   kUnflushedDropped  every file holds what its last flush made durable; names as at the cut
//   kTornSectors       unflushed writes kept at random 512-byte sectors (seeded: a failure
//                      replays with the same seed), a grown or cut length kept or not
//   kNamesUndone       every folder holds the names of its last flush (a create undone = the file
//                      is gone, a rename undone = the old name back with its old content, a
//                      delete undone = the file back) and unflushed writes dropped
// The files' kept data and the names are independent choices (CrashMode); the three are presets.
//
// A sweep:
//   hhs::CrashSweepFolder root;             // holds the scenario's files
//   hhs::CrashFileSystem crash(root.path());
//   crash.Start();                          // what lies under root now is durable
//   { hhs::ScopedFileSystem use(crash); RunScenario(); acked.push_back(crash.Now()); ... }
//   // close everything the scenario opened, then for each cut and mode:
//   for (std::size_t cut : crash.Cuts(hhs::SweepCutCount(40, 400), seed))
//       for (const hhs::CrashMode& mode : hhs::kCrashModes) {
//           crash.Materialise(cut, mode, seed, root.path(), &error);  // now the crash state
//           RunRecovery();   // the next open or sync; check what cut >= acked[i] promised
//       }
// Record the log position (Now) when the code under test acknowledges something: a crash at any
// cut at or after it must keep it. Cuts picks every point just before and after a flush, folder
// flush or rename, and points between, sampled down to the count asked for. Only paths under the
// root are modelled; everything under it when Start ran counts as durable, names and data.
// tests/expensedb/api/populate_crash_sweep_test.cpp shows a whole sweep.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "faulty_file_system.h"

namespace hhs {

enum class CrashData {
    kKept,     // every write reached the disk (as a killed process leaves it)
    kDropped,  // only what a flush of the file made durable
    kTorn,     // unflushed writes kept at some 512-byte sectors, chosen at random
};

enum class CrashNames {
    kKept,    // names as at the cut
    kUndone,  // names as the last flush of each folder made them durable
};

struct CrashMode {
    CrashData data;
    CrashNames names;
    const char* label;  // for test output
};

inline constexpr CrashMode kUnflushedDropped{CrashData::kDropped, CrashNames::kKept, "unflushed-dropped"};
inline constexpr CrashMode kTornSectors{CrashData::kTorn, CrashNames::kKept, "torn-sectors"};
inline constexpr CrashMode kNamesUndone{CrashData::kDropped, CrashNames::kUndone, "names-undone"};
inline constexpr CrashMode kCrashModes[] = {kUnflushedDropped, kTornSectors, kNamesUndone};

inline constexpr std::size_t kCrashSectorSize = 512;

// The mode's label as a test name ("torn_sectors").
std::string CrashModeName(const CrashMode& mode);
// For test output of a parameter.
inline void PrintTo(const CrashMode& mode, std::ostream* out) {
    *out << mode.label;
}

// One file or folder of a crash state.
struct CrashEntry {
    bool isFolder = false;
    std::vector<std::uint8_t> bytes;  // a file's content
    std::uint32_t permissions = 0;
};

// A crash state by path relative to the root ("a.dat", "sub/b.dat", "sub" for the folder).
using CrashState = std::map<std::string, CrashEntry>;

// A fresh folder for a sweep's files, removed with the object: on a memory file system when there
// is one (the recoveries flush hundreds of times), else in the temp folder.
class CrashSweepFolder {
public:
    CrashSweepFolder();
    ~CrashSweepFolder();
    CrashSweepFolder(const CrashSweepFolder&) = delete;
    CrashSweepFolder& operator=(const CrashSweepFolder&) = delete;
    const std::string& path() const { return path_; }
    // Where such folders are made, for a fixture that makes its own.
    static std::string Base();

private:
    std::string path_;
};

// `normal` cuts for a run in CI; `longer` when the environment sets SUITE_LONG_SWEEPS (to
// anything but "0").
std::size_t SweepCutCount(std::size_t normal, std::size_t longer);

class CrashFileSystem : public FaultyFileSystem {
public:
    // `root`: a POSIX folder path; only paths under it are modelled. Wraps `inner` as
    // FaultyFileSystem does (faults can be armed as well).
    explicit CrashFileSystem(std::string root, FileSystem& inner = DefaultFileSystem());

    // Takes what lies under the root now as durable (names and data) and clears the log.
    bool Start(std::string* error = nullptr);
    // The log position now: a cut at or after it contains every call made so far.
    std::size_t Now() const { return LogSize(); }

    // Up to `count` cut points from `from` on, sorted: `from` and the run's end, the points just
    // before and after every flush, folder flush and rename (sampled evenly when there are more),
    // the rest drawn at random between. Same `seed`, same cuts.
    std::vector<std::size_t> Cuts(std::size_t count, std::uint64_t seed, std::size_t from = 0) const;

    // The files and folders under the root after a crash at `cut` (the first `cut` log entries
    // happened). The torn sectors are drawn from `seed` and the cut.
    CrashState StateAt(std::size_t cut, const CrashMode& mode, std::uint64_t seed) const;

    // Empties the folder `destination` (made when missing; it may be the root) and writes the
    // crash state into it. Nothing under `destination` may be open.
    bool Materialise(std::size_t cut, const CrashMode& mode, std::uint64_t seed,
                     const std::string& destination, std::string* error = nullptr) const;

    const std::string& Root() const { return root_; }

private:
    std::string root_;
    CrashState initial_;
};

}  // namespace hhs
