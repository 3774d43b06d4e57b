// The exports that change a file, each with a file open: an entry that is there and one that is
// not, the answer, and what the walks show right after the change and again after a reopen. Every
// case starts from the same small file and states only what its change alters.
#include <algorithm>
#include <functional>
#include <map>
#include <ostream>
#include <vector>

#include "readable_test_name.h"
#include "tbxdb2_fixture.h"

namespace tbxtest {
namespace {

// Ids of what the starting file holds.
struct Ids {
    std::int32_t transaction = 0;
    std::int32_t plainTransaction = 0;  // no lines, no guests
    // Id of the "1.00" line, the first one SetUp adds.
    std::int32_t firstLine = 0;
    std::int32_t guest = 0;
    // Id of "Acme", the parent of "Acme:Travel".
    std::int32_t topParty = 0;
    // Id of "Parking", the type both transactions and both lines use.
    std::int32_t parking = 0;
};

// What the walks show of a file.
struct Walks {
    std::vector<std::string> billTo;  // each party's own name
    std::vector<std::string> guests;
    std::vector<std::string> lines;  // amounts of the transaction's lines
    std::vector<std::string> envelopes;
    std::vector<std::string> expenseTypes;        // active types, TBXGetNextExpType
    std::map<std::string, std::string> allTypes;  // name -> "id handheld/code", TBXGetNextExpTypeComplete
    // The answer of TBXListCount.
    std::int32_t listCount = 0;
    // The defaulted comparison compares every field, so one EXPECT_EQ checks all the walks.
    bool operator==(const Walks&) const = default;
};

// gtest calls this to print a Walks value when a comparison of two fails.
void PrintTo(const Walks& w, std::ostream* out) {
    auto list = [out](const char* what, const std::vector<std::string>& texts) {
        *out << what << ":";
        for (const auto& text : texts) *out << " [" << text << "]";
        *out << "; ";
    };
    list("bill-to", w.billTo);
    list("guests", w.guests);
    list("lines", w.lines);
    list("envelopes", w.envelopes);
    list("types", w.expenseTypes);
    *out << "all types:";
    for (const auto& [name, text] : w.allTypes) *out << " " << name << "=" << text;
    *out << "; list count " << w.listCount;
}

// Takes each walk from its start. Lines are read only when the split walk of `ids.transaction`
// starts (answer 1), and envelopes only from folder "Trips". The expense types are walked twice,
// restarting before each pass: once for active names and once for the complete walk's id, handheld
// and code.
Walks Look(Library& t, const Ids& ids) {
    Walks w;
    char a[300], b[300], c[300];
    t.TBXBeginBillToIter();
    while (t.TBXGetNextBillTo(a) > 0) w.billTo.emplace_back(a);
    t.TBXBeginGuestIter();
    while (t.TBXGetNextGuest(a, b, c) > 0) w.guests.emplace_back(a);
    if (t.TBXBeginSplitIter(ids.transaction) == 1) {
        TBXSplitRecord split;
        while (t.TBXGetNextSplit(&split) > 0) w.lines.push_back(Text(split.amount));
    }
    if (t.TBXBeginEnvIter("Trips") == 1) {
        TBXEnvelopeRecord envelope;
        while (t.TBXGetNextEnvelope(&envelope) > 0) w.envelopes.push_back(Text(envelope.name));
    }
    std::int32_t id = 0;
    t.TBXBeginExpTypeIter();
    for (std::int32_t type; (type = t.TBXGetNextExpType(a, &id)) != 255 && type >= 0;)
        w.expenseTypes.emplace_back(a);
    t.TBXBeginExpTypeIter();
    std::uint32_t handheld = 0, code = 0;
    // Stops on 255 or a non-positive answer, the answer being the type's id.
    for (std::int32_t got; (got = t.TBXGetNextExpTypeComplete(a, &handheld, &code)) != 255 && got > 0;)
        w.allTypes[a] = std::to_string(got) + " " + std::to_string(handheld) + "/" + std::to_string(code);
    w.listCount = t.TBXListCount();
    // Orders are not what these cases look at.
    std::sort(w.billTo.begin(), w.billTo.end());
    std::sort(w.expenseTypes.begin(), w.expenseTypes.end());
    return w;
}

// A party and its parents as TBXAddBillTo2 makes them.
std::int32_t AddChain(Library& t, const std::string& fullName) {
    TBXBillToRecord record{};
    Put(record.fullName, fullName);
    return t.TBXAddBillTo2(&record);
}

// The id the complete walk gives for the type of that name; 0 when it meets none.
std::int32_t TypeIdNamed(Library& t, const std::string& wanted) {
    char name[16];
    std::uint32_t handheld = 0, code = 0;
    t.TBXBeginExpTypeIter();
    for (std::int32_t got; (got = t.TBXGetNextExpTypeComplete(name, &handheld, &code)) != 255 && got > 0;)
        if (name == wanted) return got;
    return 0;
}

void Erase(std::vector<std::string>& texts, const std::string& text) {
    // std::erase removes every element equal to `text`, not just the first.
    std::erase(texts, text);
}

struct FileChange {
    const char* what;
    std::function<std::int32_t(Library&, const Ids&)> change;
    // What `change` must return for the case to pass.
    std::int32_t answer;
    std::function<void(Walks&, const Ids&)> expected;  // applied to the walks before the change
};

// Each row holds a name, the change, its expected answer, and the edit that turns the walks taken
// before the change into the walks expected after it.
const FileChange kChanges[] = {
    {"delete a bill-to parent, its child goes inactive too",
     [](Library& t, const Ids& ids) { return t.TBXDeleteBillTo(ids.topParty); }, 1,
     [](Walks& w, const Ids&) {
         // The child made by AddChain("Acme:Travel") walks under its own name "Travel" and goes
         // inactive with its parent.
         Erase(w.billTo, "Acme");
         Erase(w.billTo, "Travel");
     }},
    {"delete a bill-to id not in the list", [](Library& t, const Ids&) { return t.TBXDeleteBillTo(999999); },
     0, [](Walks&, const Ids&) {}},
    {"add a bill-to child, counted",
     [](Library& t, const Ids&) { return AddChain(t, "Acme:Hotel") > 0 ? 1 : 0; }, 1,
     [](Walks& w, const Ids&) {
         // The new child shows under its own name and adds one to the list count; the re-sort
         // keeps the comparison order-free.
         w.billTo.push_back("Hotel");
         std::sort(w.billTo.begin(), w.billTo.end());
         w.listCount += 1;
     }},
    {"delete a line of the transaction",
     [](Library& t, const Ids& ids) { return t.TBXDeleteSplit(ids.transaction, ids.firstLine); }, 1,
     [](Walks& w, const Ids&) { Erase(w.lines, "1.00"); }},
    {"delete a line id the transaction does not have",
     [](Library& t, const Ids& ids) { return t.TBXDeleteSplit(ids.transaction, 999999); }, 1,
     [](Walks&, const Ids&) {}},
    {"delete a line of a transaction that has none",
     [](Library& t, const Ids& ids) { return t.TBXDeleteSplit(ids.plainTransaction, ids.firstLine); }, 1,
     [](Walks&, const Ids&) {}},
    {"delete a line of a transaction that does not exist",
     [](Library& t, const Ids& ids) { return t.TBXDeleteSplit(999999, ids.firstLine); }, 0,
     [](Walks&, const Ids&) {}},
    {"delete a known guest's quick entry",
     [](Library& t, const Ids& ids) { return t.TBXDeleteGuest(ids.guest); }, 1,
     [](Walks& w, const Ids&) {
         // The guest leaves the guest walk and the list count drops by one.
         Erase(w.guests, "Ann Lee");
         w.listCount -= 1;
     }},
    {"delete a guest id no entry refers to", [](Library& t, const Ids&) { return t.TBXDeleteGuest(999999); },
     0, [](Walks&, const Ids&) {}},
    {"rename an envelope",
     [](Library& t, const Ids&) { return t.TBXRenameEnvelope("Trips", "trip", "Journey"); }, 1,
     [](Walks& w, const Ids&) { w.envelopes = {"Journey"}; }},
    {"rename an envelope the folder does not have",
     [](Library& t, const Ids&) { return t.TBXRenameEnvelope("Trips", "No Such", "Journey"); }, 0,
     [](Walks&, const Ids&) {}},
    {"rename an envelope of a folder that does not exist",
     [](Library& t, const Ids&) { return t.TBXRenameEnvelope("No Such", "Trip", "Journey"); }, 0,
     [](Walks&, const Ids&) {}},
    {"delete an expense type in use, it stays for the complete walk",
     [](Library& t, const Ids& ids) { return t.TBXDeleteExpType(ids.parking); }, 0,
     [](Walks& w, const Ids&) { Erase(w.expenseTypes, "Parking"); }},
    {"add an expense type, counted",
     [](Library& t, const Ids&) {
         // Answers 1 only when the add gives an id and the complete walk shows that same id for
         // "Ferry".
         const std::int32_t id = t.TBXAddExpType("Ferry", 3);
         return id > 0 && id == TypeIdNamed(t, "Ferry") ? 1 : 0;
     },
     1,
     [](Walks& w, const Ids&) {
         // "new" stands where the id goes because `look` rewrites Ferry's id the same way; the id
         // is unknown when this edit runs.
         w.allTypes["Ferry"] = "new 3/114";
         w.expenseTypes.push_back("Ferry");
         std::sort(w.expenseTypes.begin(), w.expenseTypes.end());
         w.listCount += 1;
     }},
    {"delete a city, soft: still counted",
     [](Library& t, const Ids&) {
         // Deletes the first city of the walk, using the id TBXGetNextCity answers. No walk field
         // changes, so the list count stays as it was.
         t.TBXBeginCityListIteration();
         char name[256];
         return t.TBXDeleteCity(t.TBXGetNextCity(name));
     },
     1, [](Walks&, const Ids&) {}},
    {"delete a reason, no longer counted",
     [](Library& t, const Ids&) {
         // Same pattern for the first reason; here the list count drops by one.
         t.TBXBeginReasonIter();
         char text[32];
         return t.TbxDeleteReason(t.TBXGetNextReason(text));
     },
     1, [](Walks& w, const Ids&) { w.listCount -= 1; }},
};

// SetUp builds the shared starting file and reopens it, so every case starts from what is on disk.
class FileChangeTest : public TbxFileTest, public ::testing::WithParamInterface<FileChange> {
protected:
    void SetUp() override {
        TbxFileTest::SetUp();
        // Parking, added with 9, is the type every record below names, which keeps it in use for
        // the delete case.
        ids_.parking = tbx.TBXAddExpType("Parking", 9);
        ASSERT_GT(ids_.parking, 0);
        ASSERT_GT(tbx.TBXAddFolder("Trips", 1), 0);
        TBXEnvelopeRecord envelope{};
        Put(envelope.name, "Trip");
        ASSERT_GT(tbx.TBXAddEnvelope("Trips", &envelope), 0);
        TBXTransRecord trans{};
        Put(trans.date, "3/15'26");
        Put(trans.expenseType, "Parking");
        Put(trans.amount, "3.00");
        ids_.transaction = tbx.TBXAddTrans("Trips", "Trip", &trans);
        ASSERT_GT(ids_.transaction, 0);
        // A second transaction from the same record; it gets no lines, so it serves the cases on a
        // transaction without lines.
        ids_.plainTransaction = tbx.TBXAddTrans("Trips", "Trip", &trans);
        ASSERT_GT(ids_.plainTransaction, 0);
        // Two lines, "1.00" then "2.00"; only the first id is kept.
        for (const char* amount : {"1.00", "2.00"}) {
            TBXSplitRecord split{};
            Put(split.expenseType, "Parking");
            Put(split.amount, amount);
            const std::int32_t line = tbx.TBXAddSplit(ids_.transaction, &split);
            ASSERT_GT(line, 0);
            if (ids_.firstLine == 0) ids_.firstLine = line;
        }
        ASSERT_GT(tbx.TBXAddGuest("Ann Lee", "Acme", "Sales"), 0);
        char a[300], b[300], c[300];
        tbx.TBXBeginGuestIter();
        // The id of the first entry of the guest walk becomes `ids_.guest`.
        ids_.guest = tbx.TBXGetNextGuest(a, b, c);
        ASSERT_GT(ids_.guest, 0);
        ids_.topParty = tbx.TBXAddBillTo("Acme");
        ASSERT_GT(ids_.topParty, 0);
        // Adds "Travel" as a child of "Acme".
        ASSERT_GT(AddChain(tbx, "Acme:Travel"), 0);
        ASSERT_GT(tbx.TBXAddCity("Lyon"), 0);
        ASSERT_GT(tbx.TBXAddReason("Audit"), 0);
        Reopen();
    }
    Ids ids_;
};

// Expected walks are taken before the change and edited by the row. Then the change's answer is
// checked, and the walks are compared both in memory and after a reopen.
TEST_P(FileChangeTest, AnswersAndTheFileShowsOnlyTheChange) {
    const FileChange& c = GetParam();
    Walks expected = Look(tbx, ids_);
    c.expected(expected, ids_);
    EXPECT_EQ(c.change(tbx, ids_), c.answer);
    auto look = [&] {
        Walks w = Look(tbx, ids_);
        // A new type's id is checked by its change; here only that it came with its values.
        if (auto it = w.allTypes.find("Ferry"); it != w.allTypes.end())
            it->second = "new" + it->second.substr(it->second.find(' '));
        return w;
    };
    EXPECT_EQ(look(), expected) << "in memory";
    Reopen();
    EXPECT_EQ(look(), expected) << "in the file";
}

INSTANTIATE_TEST_SUITE_P(Table, FileChangeTest, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<FileChange>& info) {
                             // Turns the row's description into the test name.
                             return testsupport::ReadableTestName(info.param.what);
                         });

TEST_F(FileChangeTest, TheCompleteWalkGivesHandheldTypeAndCodeOfEveryType) {
    const Walks w = Look(tbx, ids_);
    const std::string parking = std::to_string(ids_.parking) + " 9/114";
    EXPECT_EQ(w.allTypes.at("Parking"), parking) << "a new type keeps the default code";
    // Parking is used by the transactions, so the delete answers 0; the type still leaves the
    // active walk.
    EXPECT_EQ(tbx.TBXDeleteExpType(ids_.parking), 0);
    Reopen();
    const Walks after = Look(tbx, ids_);
    EXPECT_EQ(after.allTypes.at("Parking"), parking) << "inactive types are not skipped";
    EXPECT_EQ(std::count(after.expenseTypes.begin(), after.expenseTypes.end(), "Parking"), 0);
    // "PARKING" finds the inactive "Parking" regardless of letter case, answers its old id and
    // makes it active again.
    EXPECT_EQ(tbx.TBXAddExpType("PARKING", 9), ids_.parking) << "found again and made active";
    Reopen();
    const Walks again = Look(tbx, ids_);
    EXPECT_EQ(std::count(again.expenseTypes.begin(), again.expenseTypes.end(), "Parking"), 1);
}

TEST_F(TbxFileTest, TheInstallDirectoryIsTheRegisteredFolder) {
    char out[260] = {};
    // The folder comes back with a trailing slash appended to TBXDB2_DIR.
    ASSERT_EQ(tbx.GetInstallDir(out), 1);
    EXPECT_EQ(std::string(out), std::string(TBXDB2_DIR) + "/");
}

}  // namespace
}  // namespace tbxtest
