// Deleting a record deletes what hangs on it and leaves nothing that refers to a missing record:
// after each delete the records left per key number are exactly the expected ones, the file opens
// again and its whole tree reads back.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "db_database.h"
#include "db_env_link.h"
#include "db_envelope.h"
#include "db_export_label.h"
#include "db_file_prefs.h"
#include "db_folder.h"
#include "db_itemized_trans.h"
#include "db_trans.h"
#include "graph_fixture.h"

namespace {

using dbtest::GraphFile;
using dbtest::Raised;
using dbtest::SampleGraph;

// Key numbers of the records the sample graph holds.
enum Key : int {
    kEnvelope = 1,
    kTrans = 2,
    kLine = 3,
    kDateRange = 4,
    kExportLabel = 26,
    kFolder = 27,
    kAttachment = 28,
    kTag = 30,
    kRate = 31,
    kGuest = 20,
    kLink = 11,
    kApproval = 38,
    kCustomField = 40,
    kAllocation = 47,
};

struct CascadeCase {
    const char* name;
    std::function<void(GraphFile&, SampleGraph&)> remove;
    std::map<int, int> removed;  // records fewer per key number
};

const CascadeCase kCases[] = {
    {"Transaction",
     [](GraphFile&, SampleGraph& g) { g.a->GetEnvelope(FALSE)->GetTransactions()->RemoveTransaction(g.t1); },
     {{kTrans, 1}, {kLine, 2}, {kGuest, 2}, {kDateRange, 1}, {kCustomField, 1}}},
    {"TransactionThroughTransList",
     [](GraphFile& f, SampleGraph& g) {
         static_cast<CDbTransList*>(f.Db()->GetTransList())->RemoveTransaction(g.t2);
     },
     {{kTrans, 1}}},
    {"ItemizedLine",
     [](GraphFile&, SampleGraph& g) { g.t1->GetItemizedLines(FALSE)->RemoveLine(g.line2); },
     {{kLine, 1}, {kGuest, 1}}},
    {"EnvelopeWithEverythingItOwns",
     [](GraphFile& f, SampleGraph& g) {
         static_cast<CDbEnvList*>(f.Db()->GetCurrentEnvelopeList())->RemoveEnvelope(g.a->GetEnvelope(FALSE));
     },
     {{kEnvelope, 1},
      {kLink, 1},
      {kTrans, 2},
      {kLine, 2},
      {kGuest, 2},
      {kDateRange, 1},
      {kCustomField, 1},
      {kAllocation, 1},
      {kApproval, 1},
      {kAttachment, 1},
      {kRate, 1},
      {kTag, 1}}},
    // B is its folder's current envelope: the folder must not keep naming the deleted link.
    {"CurrentEnvelopeOfItsFolder",
     [](GraphFile&, SampleGraph& g) { g.travel->GetEnvelopeList()->RemoveEnvelope(g.b->GetEnvelope(FALSE)); },
     {{kEnvelope, 1}, {kLink, 1}, {kTrans, 1}}},
    {"LinkDeletedDirectly",
     [](GraphFile&, SampleGraph& g) { g.b->Delete(); },
     {{kEnvelope, 1}, {kLink, 1}, {kTrans, 1}}},
    // "Admin" links to "Travel"; Travel's envelopes go with it.
    {"FolderWithItsEnvelopes",
     [](GraphFile&, SampleGraph& g) { g.travel->Delete(); },
     {{kFolder, 1},
      {kEnvelope, 2},
      {kLink, 2},
      {kTrans, 3},
      {kLine, 2},
      {kGuest, 2},
      {kDateRange, 1},
      {kCustomField, 1},
      {kAllocation, 1},
      {kApproval, 1},
      {kAttachment, 1},
      {kRate, 1},
      {kTag, 1}}},
    // The preferences' current folder.
    {"CurrentFolder",
     [](GraphFile&, SampleGraph& g) { g.admin->Delete(); },
     {{kFolder, 1}, {kEnvelope, 1}, {kLink, 1}, {kTrans, 1}}},
    {"ExportLabelWithItsChild",
     [](GraphFile& f, SampleGraph&) {
         CDbObjectList* labels = f.Db()->GetExportLabelList();
         for (POSITION pos = labels->GetHeadPosition(); pos != nullptr;) {
             auto* label = static_cast<CDbExportLabel*>(labels->GetNext(pos));
             if (label->GetName() != "Top") continue;
             // A deleted label leaves the list that owned it and belongs to its caller.
             label->Delete();
             f.Db()->KeepUntilClose(label);
             return;
         }
     },
     {{kExportLabel, 2}}},
};

void PrintTo(const CascadeCase& row, std::ostream* out) {
    *out << row.name;
}

class GraphCascade : public ::testing::TestWithParam<CascadeCase> {};

TEST_P(GraphCascade, LeavesOnlyWhatItShouldAndTheFileOpens) {
    const CascadeCase& c = GetParam();
    GraphFile file;
    file.Create();
    BuildSample(file);
    std::map<int, int> expected = file.CountRecords();
    ASSERT_EQ(expected.count(-1), 0u);
    for (auto [key, fewer] : c.removed) expected[key] -= fewer;
    std::erase_if(expected, [](const auto& entry) { return entry.second == 0; });

    ASSERT_EQ(file.Open(), Raised{});
    // The sample's objects belong to the database of the first open; take them again.
    SampleGraph g{};
    g.travel = file.Folder("Travel");
    g.admin = file.Folder("Admin");
    g.a = file.Link("Travel", "A");
    g.b = file.Link("Travel", "B");
    auto* aTrans = g.a->GetEnvelope(FALSE)->GetTransactions();
    g.t1 = static_cast<CDbTrans*>(aTrans->GetHead());
    g.t2 = static_cast<CDbTrans*>(aTrans->GetTail());
    g.line2 = static_cast<CDbItemizedTrans*>(g.t1->GetItemizedLines(FALSE)->GetTail());
    c.remove(file, g);

    EXPECT_EQ(file.CountRecords(), expected);
    EXPECT_EQ(file.CheckStructure(), 0);
    EXPECT_EQ(file.Open(), Raised{});
    if (file.Db() != nullptr) {
        EXPECT_NE(file.Prefs()->GetCurrentFolder(TRUE), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Deletes, GraphCascade, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
