// References checked when a file opens: a record that names a missing envelope, transaction,
// folder, link, expense type or bill-to party makes the whole open fail (and leaves no database);
// a missing payment method, city or preferences folder loads as no reference.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "db_acct.h"
#include "db_bill_to.h"
#include "db_cat.h"
#include "db_city.h"
#include "db_database.h"
#include "db_env_link.h"
#include "db_envelope.h"
#include "db_file_prefs.h"
#include "db_folder.h"
#include "db_itemized_trans.h"
#include "db_trans.h"
#include "graph_fixture.h"

namespace {

using dbtest::FileError;
using dbtest::GraphFile;
using dbtest::Raised;
using dbtest::SampleGraph;

struct RefCase {
    const char* name;
    // Builds what the case needs on the sample and names the one record to delete behind the
    // library's back: its key number and record id.
    std::function<std::pair<int, LONG>(GraphFile&, SampleGraph&)> target;
    bool refused;
    // For an open that goes on: what it must show.
    std::function<void(GraphFile&)> check;
};

// An envelope stored without a link, holding one transaction: only the transaction names it.
CDbTrans* TransInUnlinkedEnvelope(GraphFile& f, SampleGraph& g) {
    auto* envelope = new CDbBaseEnv(f.Db()->GetDataFile());
    envelope->SetName("loose");
    envelope->Store();
    auto* t = new CDbTrans(f.Db()->GetDataFile());
    t->SetEnvelope(envelope);
    t->SetExpenseType(g.meals);
    envelope->GetTransactions()->AddTransaction(t);
    return t;
}

const RefCase kCases[] = {
    {"TransactionWithoutEnvelope",
     [](GraphFile& f, SampleGraph& g) {
         CDbTrans* t = TransInUnlinkedEnvelope(f, g);
         return std::pair<int, LONG>{1, t->GetEnvelope(FALSE)->GetRecordId()};
     },
     true, nullptr},
    {"LineWithoutTransaction",
     [](GraphFile& f, SampleGraph& g) {
         CDbTrans* t = f.AddTrans(g.c, g.split, 9, 1.0);
         f.AddLine(t, g.meals, 1.0);
         return std::pair<int, LONG>{2, t->GetRecordId()};
     },
     true, nullptr},
    {"TransactionWithoutExpenseType",
     [](GraphFile& f, SampleGraph& g) {
         CDbCat* lonely = f.AddCategory("Lonely", 120);
         f.AddTrans(g.c, lonely, 9, 1.0);
         return std::pair<int, LONG>{6, lonely->GetRecordId()};
     },
     true, nullptr},
    {"LineWithoutExpenseType",
     [](GraphFile& f, SampleGraph& g) {
         CDbCat* lonely = f.AddCategory("Lonely", 120);
         f.AddLine(g.t4, lonely, 1.0);
         return std::pair<int, LONG>{6, lonely->GetRecordId()};
     },
     true, nullptr},
    {"TransactionWithoutBillTo",
     [](GraphFile& f, SampleGraph& g) {
         CDbBillTo* party = f.AddBillTo("Gone");
         g.t4->SetBillTo(party);
         g.t4->Update();
         return std::pair<int, LONG>{32, party->GetRecordId()};
     },
     true, nullptr},
    {"LinkWithoutEnvelope",
     [](GraphFile& f, SampleGraph& g) {
         CDbEnv* link = f.AddEnvelope(g.admin, "empty");
         return std::pair<int, LONG>{1, link->GetEnvelope(FALSE)->GetRecordId()};
     },
     true, nullptr},
    {"LinkWithoutFolder",
     [](GraphFile& f, SampleGraph&) {
         CDbFolder* spare = f.AddFolder("Spare");
         f.AddEnvelope(spare, "inside");
         return std::pair<int, LONG>{27, spare->GetRecordId()};
     },
     true, nullptr},
    {"FolderWithoutCurrentEnvelope",
     [](GraphFile&, SampleGraph& g) {
         return std::pair<int, LONG>{11, g.b->GetRecordId()};
     },
     true, nullptr},
    {"FolderWithoutLinkedFolder",
     [](GraphFile& f, SampleGraph& g) {
         CDbFolder* spare = f.AddFolder("Spare");
         g.travel->SetLinkedFolder(spare);
         g.travel->Update();
         return std::pair<int, LONG>{27, spare->GetRecordId()};
     },
     true, nullptr},
    {"PaymentMethodMissing",
     [](GraphFile&, SampleGraph& g) {
         return std::pair<int, LONG>{5, g.t4->GetPayMethod(FALSE)->GetRecordId()};
     },
     false,
     [](GraphFile& f) {
         auto* t =
             static_cast<CDbTrans*>(f.Link("Admin", "C")->GetEnvelope(FALSE)->GetTransactions()->GetHead());
         EXPECT_EQ(t->GetPayMethod(TRUE), nullptr);
         EXPECT_NE(t->GetCity(), nullptr);
     }},
    {"CityMissing",
     [](GraphFile&, SampleGraph& g) {
         return std::pair<int, LONG>{37, g.t4->GetCity()->GetRecordId()};
     },
     false,
     [](GraphFile& f) {
         auto* t =
             static_cast<CDbTrans*>(f.Link("Admin", "C")->GetEnvelope(FALSE)->GetTransactions()->GetHead());
         EXPECT_EQ(t->GetCity(), nullptr);
         EXPECT_NE(t->GetPayMethod(TRUE), nullptr);
     }},
    // The preferences name a folder that is gone: the first folder by name becomes current and the
    // preferences are rewritten with it.
    {"PreferencesFolderMissing",
     [](GraphFile& f, SampleGraph&) {
         CDbFolder* spare = f.AddFolder("Spare");
         f.Prefs()->SetCurrentFolder(spare);
         f.Prefs()->Store();
         return std::pair<int, LONG>{27, spare->GetRecordId()};
     },
     false,
     [](GraphFile& f) {
         EXPECT_EQ(f.Prefs()->GetCurrentFolder(FALSE), f.Folder("Admin"));
         ASSERT_EQ(f.Reopen(), Raised{});
         EXPECT_EQ(f.Prefs()->GetCurrentFolder(FALSE), f.Folder("Admin"));
     }},
    // A file whose preferences record is missing altogether: it opens, takes the first folder, and
    // the preferences are stored as a new record.
    {"PreferencesRecordMissing",
     [](GraphFile& f, SampleGraph&) {
         return std::pair<int, LONG>{10, f.Prefs()->GetRecordId()};
     },
     false,
     [](GraphFile& f) {
         EXPECT_EQ(f.Prefs()->GetCurrentFolder(FALSE), f.Folder("Admin"));
         EXPECT_GT(f.Prefs()->GetRecordId(), 0);
         ASSERT_EQ(f.Reopen(), Raised{});
         EXPECT_EQ(f.Prefs()->GetCurrentFolder(FALSE), f.Folder("Admin"));
     }},
};

void PrintTo(const RefCase& row, std::ostream* out) {
    *out << row.name;
}

class GraphLoadRefs : public ::testing::TestWithParam<RefCase> {};

TEST_P(GraphLoadRefs, DanglingReferencesRefuseTheOpenOthersLoadAsNone) {
    const RefCase& c = GetParam();
    GraphFile file;
    file.Create();
    SampleGraph g = BuildSample(file);
    auto [key, id] = c.target(file, g);
    ASSERT_GT(id, 0);
    ASSERT_EQ(file.DeleteRecordRaw(key, id), 0);

    Raised opened = file.Open();
    if (c.refused) {
        EXPECT_EQ(opened, FileError(1));
        EXPECT_EQ(file.Db(), nullptr);
        EXPECT_EQ(GetCurrentDatabase(), nullptr);
        return;
    }
    ASSERT_EQ(opened, Raised{});
    c.check(file);
}

INSTANTIATE_TEST_SUITE_P(References, GraphLoadRefs, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
