// The frame of the sync layer's kill tests: a registered conduit in a fresh test environment with
// the database "Memo" just created and open, faults cleared before and after. A test fills and
// closes the database, kills a child that works on it (support/process_kill.h), then begins the
// next sync and looks at what the dead child left.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pdb_format.h"
#include "sync_api.h"
#include "sync_host.h"
#include "sync_testing.h"
#include "test_folders.h"

namespace testsupport {

class MemoKillTest : public ::testing::Test {
protected:
    void SetUp() override {
        hhs::sync::testing::ResetFaults();
        hhs::sync::ConfigureSession({});
        ASSERT_EQ(SyncRegisterConduit(&registration_), 0);
        SyncCreateDbParams p{};
        std::strcpy(p.name, "Memo");
        ASSERT_EQ(SyncCreateDatabase(&p), 0);
        memo_ = p.handle;
    }
    void TearDown() override {
        hhs::sync::UseFileSystem(nullptr);
        if (hhs::sync::testing::IsRegistered()) SyncUnregisterConduit(registration_);
        hhs::sync::testing::ResetFaults();
    }

    std::string File() const { return env_.handheld() + "/Memo.pdb"; }
    std::string LogPath() const { return env_.handheld() + "/.Memo.pdb.changes"; }

    // The next sync begins in this process, which holds nothing of the dead child's session.
    void BeginNextSync() {
        hhs::sync::DiscardSession();
        hhs::sync::ClearLogLines();
        ASSERT_EQ(SyncRegisterConduit(&registration_), 0);
    }

    static hhs::pdb::Database Load(const std::string& path) {
        const std::string bytes = ReadFileText(path);
        hhs::pdb::Database db;
        EXPECT_EQ(
            hhs::pdb::Parse({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, db, nullptr),
            hhs::pdb::ParseResult::kOk);
        return db;
    }

    TestEnvironment env_;
    DWORD registration_ = 0;
    BYTE memo_ = 0;  // "Memo" as SetUp created it, open until the test closes it
};

}  // namespace testsupport
