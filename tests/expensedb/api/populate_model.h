// A populate of a data file through the exports, and what the file must hold after each of its
// units, for the crash tests. A unit is one exported call (unbuffered) or one buffering bracket:
// the file reopened after a crash must hold what some number of completed units made, never a
// part of one. Each transaction carries a unique note and names a city of its own (so adding it
// stores the city and the transaction); every third one gets a guest list.
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace tbxcrash {

// Everything a populate changes, one text per item: "trans <note>", "city <name>", "guest <note>
// <name>". Items of the template itself are left out.
using State = std::set<std::string>;

struct PopulatePlan {
    const char* what;
    int transactions;
    int perBracket;  // transactions per buffering bracket; 0: no brackets, every call a unit
};

inline constexpr char kFolder[] = "Crash Folder";
inline constexpr char kEnvelope[] = "Crash Envelope";

// The name of an expense type of the open file other than the one for split transactions.
std::string FirstExpenseType();

// Adds the folder and envelope the populate writes into (to the open database): true when done.
bool AddPopulateTarget();

// Copies the template data file `templatePath` to `path` and adds the populate's folder and
// envelope to it, leaving it closed: true when done.
bool MakePopulateFile(const std::string& templatePath, const std::string& path);

// The state after each number of completed units: states[k] after k units, states[0] the start.
std::vector<State> ExpectedStates(const PopulatePlan& plan);

// Runs the populate on the open database, calling `unitDone(k)` after the k-th unit (from 1).
// False when a call failed.
bool RunPopulate(const PopulatePlan& plan, const std::function<void(std::size_t)>& unitDone);

// What the open database holds, in the terms of State.
State ReadState();

// The number k of units whose state `seen` is (states[k] == seen), or -1.
int MatchingUnits(const std::vector<State>& states, const State& seen);

}  // namespace tbxcrash
