// The handheld folder changed by another program while the document conduit runs: a file of the
// same name as a document being sent appears (before the conduit creates its database, or while
// it writes it), or databases listed at the start of the upload pass are removed during it. The
// conduit's database gets a name of its own, said in the log, and both databases keep to their
// own texts in later passes; nothing is written over the other program's file; no line reports a
// database that is no longer there.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <utility>

#include "conduit_fixture.h"
#include "conduit_interface.h"
#include "doc_records.h"
#include "readable_test_name.h"
#include "sync_host.h"
#include "sync_testing.h"

CONDUIT_EXPORT long OpenConduit(ConduitProgressFn progress, SyncProperties* properties);

namespace {

using doc_testing::DocRecords;
using doc_testing::ReadFile;
using doc_testing::WriteFile;
namespace fs = std::filesystem;
using hhs::sync::SyncCall;

long Progress(const char*) {
    return 0;
}

// Runs `act` once, before the first call `call` on database `name`.
class BeforeCallOnce : public hhs::sync::SyncCallObserver {
public:
    BeforeCallOnce(SyncCall call, std::string name, std::function<void()> act)
        : call_(call), name_(std::move(name)), act_(std::move(act)) {}
    long BeforeCall(SyncCall call, const std::string& databaseName) override {
        if (act_ && call == call_ && databaseName == name_) std::exchange(act_, nullptr)();
        return 0;
    }

private:
    SyncCall call_;
    std::string name_;
    std::function<void()> act_;
};

class DocFolderChanges : public doc_testing::ConduitFolders {
protected:
    void SetUp() override {
        ConduitFolders::SetUp();
        hhs::sync::testing::ResetFaults();
    }
    void TearDown() override {
        hhs::sync::SetCallObserver(nullptr);
        hhs::sync::testing::ResetFaults();
        ConduitFolders::TearDown();
    }
    // One sync as the host runs it: under its locks, so the folder is listed once for the sync.
    long Run() {
        std::string message;
        if (long r = hhs::sync::BeginSync(0, message)) return r;
        const long result = RunConduit();
        hhs::sync::EndSync();
        return result;
    }
    long RunConduit() {
        SyncProperties properties{};
        std::snprintf(properties.userFolder, sizeof properties.userFolder, "%s", user.c_str());
        std::snprintf(properties.registryKey, sizeof properties.registryKey, "Software\\Teskavo\\Scribbet");
        hhs::sync::ClearLogLines();
        return OpenConduit(Progress, &properties);
    }
    bool Logged(const std::string& line) const {
        const std::vector<std::string> log = Log();
        return std::any_of(log.begin(), log.end(),
                           [&](const std::string& l) { return l.ends_with("|" + line); });
    }
    std::vector<std::string> HandheldFiles() const {
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(handheld))
            if (entry.path().extension() == ".pdb") files.push_back(entry.path().filename());
        std::sort(files.begin(), files.end());
        return files;
    }
};

struct ArrivalCase {
    const char* what;
    SyncCall call;  // the other program's file appears just before this call on "Doc B"
    int syncs;      // syncs until the desktop's text is on the handheld
};

void PrintTo(const ArrivalCase& c, std::ostream* out) {
    *out << c.what;
}

class AFileOfTheSameNameArrives : public DocFolderChanges,
                                  public ::testing::WithParamInterface<ArrivalCase> {};

TEST_P(AFileOfTheSameNameArrives, TheConduitsDocumentGetsANameOfItsOwn) {
    fs::create_directories(Download());
    WriteFile(Download() / "Doc B.txt", "The desktop's own words.\r\n");
    const std::string otherFile = (handheld / "Doc B.pdb").string();
    BeforeCallOnce arrives(GetParam().call, "Doc B", [&] {
        PutHandheldDocument("Doc B", DocRecords("The other program's words.\n"), true, "Doc B.pdb");
    });
    hhs::sync::SetCallObserver(&arrives);
    ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    hhs::sync::SetCallObserver(nullptr);
    const std::string otherBytes = ReadFile(otherFile);
    ASSERT_FALSE(otherBytes.empty());
    if (GetParam().syncs == 2) {
        // Its records were not stored over the other program's file: the text stays on the
        // desktop, said so, and goes at the next sync.
        EXPECT_TRUE(
            Logged(" - ERROR : The document 'Doc B' could not be stored on the device because of an "
                   "error (16395).  This document was not transferred."))
            << ::testing::PrintToString(Log());
        EXPECT_TRUE(fs::exists(Download() / "Doc B.txt"));
        ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    }
    EXPECT_TRUE(Logged(" - RENAMED 'Doc B' to 'Doc B_1' (already exists on device)"))
        << ::testing::PrintToString(Log());
    EXPECT_TRUE(fs::exists(Download() / "Sent Items" / "Doc B.txt"));
    EXPECT_EQ(HandheldFiles(), (std::vector<std::string>{"Doc B.pdb", "Doc B_1.pdb"}));
    // Each database's text reaches the desktop under its own name.
    EXPECT_NE(ReadFile(Upload() / "Doc B_1.txt").find("The desktop's own words."), std::string::npos);
    EXPECT_NE(ReadFile(Upload() / "Doc B.txt").find("The other program's words."), std::string::npos);

    // Edited on the handheld later, each still goes to its own text file.
    PutHandheldDocument("Doc B_1", DocRecords("The desktop's words, edited.\n"), true, "Doc B_1.pdb");
    ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    EXPECT_NE(ReadFile(Upload() / "Doc B_1.txt").find("edited"), std::string::npos);
    EXPECT_NE(ReadFile(Upload() / "Doc B.txt").find("The other program's words."), std::string::npos);
    EXPECT_EQ(HandheldFiles(), (std::vector<std::string>{"Doc B.pdb", "Doc B_1.pdb"}));
}

INSTANTIATE_TEST_SUITE_P(
    Moments, AFileOfTheSameNameArrives,
    ::testing::Values(ArrivalCase{"BeforeTheConduitCreatesItsDatabase", SyncCall::kCreate, 1},
                      ArrivalCase{"WhileTheConduitWritesItsDatabase", SyncCall::kClose, 2}),
    testsupport::NameFromField<&ArrivalCase::what>());

struct RemovalCase {
    const char* what;
    bool removed;  // "Reading List" and "Zebra" are removed once the pass has begun
};

void PrintTo(const RemovalCase& c, std::ostream* out) {
    *out << c.what;
}

class DatabasesListedAtThePassStart : public DocFolderChanges,
                                      public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(DatabasesListedAtThePassStart, AreReportedOnlyWhileThere) {
    PutHandheldDocument("Atlas", DocRecords("Maps.\n"), true, "Atlas.pdb");
    PutHandheldDocument("Reading List", DocRecords("Books.\n"), false, "Reading List.pdb");
    PutHandheldDocument("Zebra", DocRecords("Stripes.\n"), true, "Zebra.pdb");
    BeforeCallOnce removes(SyncCall::kOpen, "Atlas", [&] {
        if (!GetParam().removed) return;
        fs::remove(handheld / "Reading List.pdb");
        fs::remove(handheld / "Zebra.pdb");
    });
    hhs::sync::SetCallObserver(&removes);
    ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    hhs::sync::SetCallObserver(nullptr);
    EXPECT_TRUE(fs::exists(Upload() / "Atlas.txt"));
    EXPECT_EQ(Logged(" - SKIPPED 'Reading List' (unchanged)"), !GetParam().removed)
        << ::testing::PrintToString(Log());
    EXPECT_EQ(Logged(" - SKIPPED document 'Zebra' because it is no longer on the device"), GetParam().removed)
        << ::testing::PrintToString(Log());
    EXPECT_EQ(fs::exists(Upload() / "Zebra.txt"), !GetParam().removed);
}

INSTANTIATE_TEST_SUITE_P(Cases, DatabasesListedAtThePassStart,
                         ::testing::Values(RemovalCase{"AllStillThere", false},
                                           RemovalCase{"TwoRemovedDuringThePass", true}),
                         testsupport::NameFromField<&RemovalCase::what>());

}  // namespace
