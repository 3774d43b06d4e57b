// A scripted run of stores and deletes with a write (or flush) of the file or its journal failing at
// each point in turn: the caller sees the failure, and the file then opens holding exactly the
// changes of the steps that finished before the failing one (an update the failure cut off is
// rolled back from the journal at the open), or reports the interrupted update. No change is ever
// half in the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "db_cat.h"
#include "db_database.h"
#include "db_engine.h"
#include "db_env_link.h"
#include "db_envelope.h"
#include "db_folder.h"
#include "db_itemized_trans.h"
#include "db_trans.h"
#include "db_write_scope.h"
#include "faulty_file_system.h"
#include "file_system.h"
#include "graph_fixture.h"

namespace {

using dbtest::GraphFile;
using dbtest::Raised;

CDbCat* Category(GraphFile& f, const char* name) {
    return static_cast<CDbCatList*>(f.Db()->GetCategoryList())->FindByName(name);
}

CDbTrans* NewestOf(GraphFile& f) {
    return static_cast<CDbTrans*>(f.Link("Travel", "New")->GetEnvelope(FALSE)->GetTransactions()->GetHead());
}

// Each step is one change as the exported functions make it, inside one write bracket (RunStep).
const std::vector<std::function<void(GraphFile&)>> kSteps = {
    [](GraphFile& f) { f.AddEnvelope(f.Folder("Travel"), "New"); },
    [](GraphFile& f) {
        CDbTrans* t = f.AddTrans(f.Link("Travel", "New"), Category(f, "Itemized"), 3, 5.0);
        t->SetItemized(TRUE);
        t->Update();
    },
    [](GraphFile& f) { f.AddLine(NewestOf(f), Category(f, "Meals"), 2.5); },
    [](GraphFile& f) {
        CDbTransList* list = f.Link("Travel", "A")->GetEnvelope(FALSE)->GetTransactions();
        list->RemoveTransaction(static_cast<CDbTrans*>(list->GetTail()));
    },
    [](GraphFile& f) {
        static_cast<CDbEnvList*>(f.Db()->GetCurrentEnvelopeList())
            ->RemoveEnvelope(f.Link("Travel", "A")->GetEnvelope(FALSE));
    },
    [](GraphFile& f) { f.Folder("Admin")->Delete(); },
};

void RunStep(std::size_t i, GraphFile& f) {
    RunAsOneUpdate(f.Db(), [&] { kSteps[i](f); });
}

// The in-update marker at bytes 1010..1011 of the little-endian file.
bool MarkedInUpdate(const std::string& path) {
    constexpr std::size_t kMarkerOffset = 1010;
    const std::vector<std::uint8_t> image = hhs::FaultyFileSystem::ReadImage(path);
    return image.size() >= kMarkerOffset + 2 && image[kMarkerOffset] == (kIdxInUpdateMarker & 0xFF) &&
           image[kMarkerOffset + 1] == (kIdxInUpdateMarker >> 8);
}

class GraphFaults : public ::testing::Test {
protected:
    void SetUp() override {
        base_.Create();
        BuildSample(base_);
        base_.Close();
        // What the file holds after each prefix of the script, run without faults.
        for (std::size_t done = 0; done <= kSteps.size(); ++done) {
            GraphFile run;
            Copy(run);
            ASSERT_EQ(run.Open(), Raised{});
            for (std::size_t i = 0; i < done; ++i) RunStep(i, run);
            countsAfter_.push_back(run.CountRecords());
        }
    }

    void Copy(GraphFile& to) {
        std::filesystem::copy_file(base_.Path(), to.Path(),
                                   std::filesystem::copy_options::overwrite_existing);
    }

    // Runs the script with the nth call of `op` failing; false once the script runs through.
    bool RunWithFault(hhs::FaultOp op, std::uint64_t nth) {
        GraphFile run;
        Copy(run);
        std::size_t failedAt = kSteps.size();
        {
            hhs::FaultyFileSystem faulty;
            hhs::ScopedFileSystem use(faulty);
            if (run.Open() != Raised{}) {
                ADD_FAILURE() << "open failed before any fault";
                return false;
            }
            faulty.Arm(hhs::Fault::FailNth(op, nth).OnlyPaths(".tbx"));
            for (std::size_t i = 0; i < kSteps.size(); ++i) {
                Raised raised = dbtest::Catch([&] { RunStep(i, run); });
                if (raised.kind != Raised::kNothing) {
                    failedAt = i;
                    break;
                }
            }
            if (failedAt == kSteps.size()) {
                EXPECT_EQ(faulty.FaultsHit(), 0u) << "a failed call was read as success";
                return false;
            }
            run.Close();
        }
        ++failuresAt_[failedAt];
        const bool marked = MarkedInUpdate(run.Path());
        Raised reopened = run.Open();
        if (reopened == dbtest::IndexError(IDX_ERR_IN_UPDATE)) {
            ++interrupted_;
            return true;
        }
        EXPECT_EQ(reopened, Raised{}) << "fault " << nth << " in step " << failedAt;
        EXPECT_EQ(run.CountRecords(), countsAfter_[failedAt]) << "fault " << nth << " in step " << failedAt;
        EXPECT_EQ(run.CheckStructure(), 0);
        if (marked) ++rolledBack_;
        return true;
    }

    GraphFile base_;
    std::vector<std::map<int, int>> countsAfter_;
    std::map<std::size_t, int> failuresAt_;
    int interrupted_ = 0;
    int rolledBack_ = 0;
};

TEST_F(GraphFaults, EveryFailedWriteLeavesWholeChangesOrTheInterruptedMark) {
    std::uint64_t nth = 1;
    while (RunWithFault(hhs::FaultOp::kWrite, nth) && !HasFailure()) ++nth;
    EXPECT_GT(nth, kSteps.size());
    // Every step writes, so a fault lands in each of them.
    for (std::size_t step = 0; step < kSteps.size(); ++step)
        EXPECT_GT(failuresAt_[step], 0) << "step " << step;
    EXPECT_GT(rolledBack_, 0) << "some faults cut off an update that had written pages";
    RecordProperty("faults", static_cast<int>(nth - 1));
    RecordProperty("interrupted", interrupted_);
    RecordProperty("rolled back", rolledBack_);
}

TEST_F(GraphFaults, EveryFailedFlushLeavesWholeChangesOrTheInterruptedMark) {
    std::uint64_t nth = 1;
    while (RunWithFault(hhs::FaultOp::kFlush, nth) && !HasFailure()) ++nth;
    for (std::size_t step = 0; step < kSteps.size(); ++step)
        EXPECT_GT(failuresAt_[step], 0) << "step " << step;
}

}  // namespace

namespace {

// A change that fails leaves the objects as the file holds them: an added transaction or line is
// unsaved again and in no list, deleted records are still in theirs.
struct MemoryCase {
    const char* name;
    // Makes the change under the fault; returns a check of memory afterwards.
    std::function<std::function<void()>(GraphFile&)> change;
};

void PrintTo(const MemoryCase& c, std::ostream* out) {
    *out << c.name;
}

bool Holds(CDbObjectList* list, CDbObject* object) {
    return list->Find(object) != nullptr;
}

const MemoryCase kMemoryCases[] = {
    {"AddTransaction",
     [](GraphFile& f) {
         CDbTransList* list = f.Link("Travel", "A")->GetEnvelope(FALSE)->GetTransactions();
         auto* t = new CDbTrans(f.Db()->GetDataFile());
         t->SetEnvelope(f.Link("Travel", "A")->GetEnvelope(FALSE));
         t->SetExpenseType(Category(f, "Meals"));
         EXPECT_NE(dbtest::Catch([&] { list->AddTransaction(t); }), Raised{});
         return std::function<void()>([&f, list, t] {
             EXPECT_EQ(t->GetRecordId(), 0);
             EXPECT_FALSE(Holds(list, t));
             EXPECT_FALSE(Holds(f.Db()->GetTransList(), t));
             delete t;  // still the caller's
         });
     }},
    {"AddLine",
     [](GraphFile& f) {
         auto* t =
             static_cast<CDbTrans*>(f.Link("Travel", "A")->GetEnvelope(FALSE)->GetTransactions()->GetHead());
         auto* line = new CDbItemizedTrans(f.Db()->GetDataFile());
         line->SetParent(t);
         line->SetExpenseType(Category(f, "Meals"));
         EXPECT_NE(dbtest::Catch([&] { t->GetItemizedLines(FALSE)->AddLine(line); }), Raised{});
         return std::function<void()>([t, line] {
             EXPECT_EQ(line->GetRecordId(), 0);
             EXPECT_FALSE(Holds(t->GetItemizedLines(FALSE), line));
             delete line;
         });
     }},
    {"RemoveTransaction",
     [](GraphFile& f) {
         CDbTransList* list = f.Link("Travel", "A")->GetEnvelope(FALSE)->GetTransactions();
         auto* t = static_cast<CDbTrans*>(list->GetHead());
         EXPECT_NE(dbtest::Catch([&] { list->RemoveTransaction(t); }), Raised{});
         return std::function<void()>([&f, list, t] {
             EXPECT_TRUE(Holds(list, t));
             EXPECT_TRUE(Holds(f.Db()->GetTransList(), t));
         });
     }},
    {"RemoveEnvelope",
     [](GraphFile& f) {
         CDbFolder* travel = f.Folder("Travel");
         CDbEnv* b = f.Link("Travel", "B");
         EXPECT_NE(dbtest::Catch([&] { travel->GetEnvelopeList()->RemoveEnvelope(b->GetEnvelope(FALSE)); }),
                   Raised{});
         return std::function<void()>([&f, travel, b] {
             EXPECT_TRUE(Holds(travel->GetEnvelopeList(), b));
             EXPECT_TRUE(Holds(f.Db()->GetCurrentEnvelopeList(), b));
             EXPECT_TRUE(Holds(f.Db()->GetEnvelopeList(), b->GetEnvelope(FALSE)));
             EXPECT_EQ(travel->GetCurrentEnvelope(TRUE), b);
         });
     }},
    {"DeleteFolder",
     [](GraphFile& f) {
         CDbFolder* admin = f.Folder("Admin");
         EXPECT_NE(dbtest::Catch([&] { admin->Delete(); }), Raised{});
         return std::function<void()>([&f, admin] { EXPECT_TRUE(Holds(f.Db()->GetFolderList(), admin)); });
     }},
};

class GraphFailedChangeInMemory : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(GraphFailedChangeInMemory, LeavesTheObjectsAsTheFileHoldsThem) {
    GraphFile file;
    file.Create();
    BuildSample(file);
    file.Close();
    std::function<void()> check;
    {
        hhs::FaultyFileSystem faulty;
        hhs::ScopedFileSystem use(faulty);  // before the open: the double sees only files opened after it
        ASSERT_EQ(file.Open(), Raised{});
        faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kWrite, 1).AndEveryLater().OnlyPaths(".tbx"));
        check = GetParam().change(file);
    }
    check();
    file.Close();
    EXPECT_EQ(file.Open(), Raised{});  // nothing of the change reached the file
}

INSTANTIATE_TEST_SUITE_P(Changes, GraphFailedChangeInMemory, ::testing::ValuesIn(kMemoryCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
