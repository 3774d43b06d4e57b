/*
 * Builds the crash tests' expected contents and runs the same populate through the exported API,
 * so both follow one sequence of calls. Calls turns a plan into an ordered list with one call per
 * transaction, plus a guest-list call for each transaction whose number is a multiple of three,
 * and EndsUnit marks the calls after which a unit closes. ExpectedStates replays that list into a
 * State and records it at each unit end. RunPopulate issues the real calls with the same
 * boundaries, wrapping each bracket in TBXBeginBuffering and TBXEndBuffering. ReadState reads the
 * open database back into the same text items so MatchingUnits can find which recorded state the
 * file equals.
 */
#include "populate_model.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tbxdb2.h"

namespace tbxcrash {
namespace {

constexpr char kCityPrefix[] = "City ";

// Zero-pads the number to four digits, so City(7) gives "City 0007"; snprintf cuts a result longer
// than 63 characters.
std::string Numbered(const char* prefix, int n) {
    char text[64];
    std::snprintf(text, sizeof text, "%s%04d", prefix, n);
    return text;
}

std::string Note(int n) {
    return Numbered("note ", n);
}
std::string City(int n) {
    return Numbered(kCityPrefix, n);
}
std::string Guest(int n) {
    return Numbered("Guest ", n);
}
// Transactions 0, 3, 6 and so on get a guest list; a plan of 30 transactions therefore makes 10
// extra calls, 40 in all.
bool HasGuests(int n) {
    return n % 3 == 0;
}

// Copies at most N-1 characters into the fixed array, and snprintf always ends the copy with a
// terminator.
template <std::size_t N>
void Put(char (&field)[N], const std::string& text) {
    std::snprintf(field, N, "%s", text.c_str());
}

// One exported call of the populate with what it adds to the state.
struct Call {
    int transaction;
    bool guests;  // the guest list of the transaction, else the transaction itself
};

// Each transaction's own call comes first, so the guest call right after it can use the id that
// add returned.
std::vector<Call> Calls(const PopulatePlan& plan) {
    std::vector<Call> calls;
    for (int n = 0; n < plan.transactions; ++n) {
        calls.push_back({n, false});
        if (HasGuests(n)) calls.push_back({n, true});
    }
    return calls;
}

// Adding a transaction stores both its note and its city. The guest item names only the first
// guest, the part ReadState keeps before the tab.
void Apply(const Call& call, State& state) {
    if (call.guests) {
        state.insert("guest " + Note(call.transaction) + " " + Guest(call.transaction));
    } else {
        state.insert("trans " + Note(call.transaction));
        state.insert("city " + City(call.transaction));
    }
}

// Unit boundaries: after which calls a unit ends.
bool EndsUnit(const PopulatePlan& plan, const std::vector<Call>& calls, std::size_t i) {
    // Without brackets every call is a unit of its own.
    if (plan.perBracket == 0) return true;
    // The last call always closes the final unit, even when that bracket is shorter than
    // perBracket.
    if (i + 1 == calls.size()) return true;
    const int next = calls[i + 1].transaction;
    // A unit ends before the add of a transaction whose number is a multiple of perBracket, so a
    // guest call stays in its transaction's unit. With perBracket 10, transaction 9 has guests, so
    // its guest call, not its add, is followed by transaction 10's add and ends the unit.
    return calls[i + 1].guests == false && next % plan.perBracket == 0;
}

}  // namespace

// Returns the first type not named "Split". The walk stops when TBXGetNextExpType returns 255 or a
// negative value, and "none" comes back when no other type exists.
std::string FirstExpenseType() {
    TBXBeginExpTypeIter();
    char name[16] = {};
    std::int32_t id = 0;
    for (std::int32_t type; (type = TBXGetNextExpType(name, &id)) != 255 && type >= 0;)
        if (std::string(name) != "Split") return name;
    return "none";
}

bool AddPopulateTarget() {
    if (TBXAddFolder(kFolder, 0) <= 0) return false;
    TBXEnvelopeRecord envelope{};
    Put(envelope.name, kEnvelope);
    return TBXAddEnvelope(kFolder, &envelope) > 0;
}

bool MakePopulateFile(const std::string& templatePath, const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::copy_file(templatePath, path, ec)) return false;
    if (OpenTBX(path.c_str()) != 1) return false;
    const bool added = AddPopulateTarget();
    return CloseTBX() == 1 && added;
}

std::vector<State> ExpectedStates(const PopulatePlan& plan) {
    const std::vector<Call> calls = Calls(plan);
    // states[0] is the empty starting state, so the vector ends up one longer than the number of
    // units.
    std::vector<State> states(1);
    State state;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        Apply(calls[i], state);
        if (EndsUnit(plan, calls, i)) states.push_back(state);
    }
    return states;
}

bool RunPopulate(const PopulatePlan& plan, const std::function<void(std::size_t)>& unitDone) {
    const std::vector<Call> calls = Calls(plan);
    const std::string type = FirstExpenseType();
    // Holds the id of the latest transaction add for the guest call that follows it.
    std::int32_t lastId = 0;
    std::size_t units = 0;
    bool open = false;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        // A bracket is opened lazily before the first call of each unit and closed at its end, so
        // it spans exactly the calls that EndsUnit groups.
        if (plan.perBracket != 0 && !open) {
            TBXBeginBuffering();
            open = true;
        }
        const Call& call = calls[i];
        if (call.guests) {
            // The guests are separated by tabs, and the list ends in zero bytes: the two pushed
            // here, followed by the string's own terminator.
            std::string list = Guest(call.transaction) + "\tsecond\tthird";
            list.push_back('\0');
            list.push_back('\0');
            if (TBXAddMultiGuests(lastId, 0, list.data()) != 1) return false;
        } else {
            TBXTransRecord record{};
            Put(record.freeText99, Note(call.transaction));
            Put(record.city, City(call.transaction));
            Put(record.expenseType, type);
            Put(record.amount, "12.50");
            Put(record.date, "3/14'26");
            lastId = TBXAddTrans(kFolder, kEnvelope, &record);
            if (lastId <= 0) return false;
        }
        if (EndsUnit(plan, calls, i)) {
            if (open) TBXEndBuffering();
            open = false;
            if (TBXGetNumFolders() < 0) return false;  // the bracket's end failed and closed the file
            // Counts from 1, so unitDone(k) runs just after the calls of the k-th unit have
            // returned.
            unitDone(++units);
        }
    }
    return true;
}

State ReadState() {
    State state;
    char name[256];
    TBXBeginCityListIteration();
    // Keeps only cities with the populate's prefix, which leaves out the template's own cities;
    // the guard caps the walk at 100000 names.
    for (int guard = 0; guard < 100000 && TBXGetNextCity(name) > 0; ++guard)
        if (std::strncmp(name, kCityPrefix, sizeof kCityPrefix - 1) == 0)
            state.insert("city " + std::string(name));
    // Without the envelope, only the cities found so far come back.
    if (TBXBeginTransIter(kFolder, kEnvelope) != 1) return state;
    std::vector<std::pair<std::int32_t, std::string>> transactions;
    TBXTransRecord record{};
    for (std::int32_t id; (id = TBXGetNextTrans(&record)) > 0;) {
        // strnlen keeps a note that fills the whole field from being read past its end.
        const std::string note(record.freeText99, strnlen(record.freeText99, sizeof record.freeText99));
        state.insert("trans " + note);
        transactions.emplace_back(id, note);
    }
    // Guest lists are read only once the transaction walk has finished, by the ids it collected.
    std::vector<char> guests(8192);
    for (const auto& [id, note] : transactions) {
        if (TBXGetMultiGuests(id, 0, guests.data(), static_cast<std::int32_t>(guests.size())) <= 0) continue;
        // Entries lie back to back, each ending in a zero byte, and an empty entry ends the list;
        // only the text before an entry's first tab is kept.
        for (const char* entry = guests.data(); *entry; entry += std::strlen(entry) + 1) {
            const std::string text(entry);
            state.insert("guest " + note + " " + text.substr(0, text.find('\t')));
        }
    }
    return state;
}

// Returns the first k whose state equals the one seen. Each unit adds new items, so no two states
// are equal and at most one can match.
int MatchingUnits(const std::vector<State>& states, const State& seen) {
    for (std::size_t k = 0; k < states.size(); ++k)
        if (states[k] == seen) return static_cast<int>(k);
    return -1;
}

}  // namespace tbxcrash
