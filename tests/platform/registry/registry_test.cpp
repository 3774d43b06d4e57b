// Registry keys and values: the Windows-style results, binary-safe persistence, and no lost values
// when two processes write at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "faulty_file_system.h"
#include "readable_test_name.h"
#include "registry_api.h"
#include "test_folders.h"

namespace {

// Fixture for the registry tests. Each test gets its own TestEnvironment, and the hive behind
// HKEY_CURRENT_USER is the file current_user.reg in the registry folder under env_.config().
class RegistryTest : public ::testing::Test {
protected:
    // Creates or opens a key under HKEY_CURRENT_USER with full access. A failure uses EXPECT_EQ
    // because ASSERT_* cannot be used in a function that returns a value, so the test goes on and
    // gets whatever key holds.
    HKEY CreateKey(const char* path) {
        HKEY key = nullptr;
        DWORD disposition = 0;
        EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &key, &disposition),
                  ERROR_SUCCESS);
        return key;
    }
    // The path these tests read, overwrite and compare to check what the registry wrote.
    std::string HiveFile() { return env_.config() + "/registry/current_user.reg"; }
    testsupport::TestEnvironment env_;
};

// A missing key gives ERROR_FILE_NOT_FOUND rather than an empty key, and creating it reports
// REG_CREATED_NEW_KEY.
TEST_F(RegistryTest, OpenMissingKeyAndCreateIt) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Teskavo\\Tabrio", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Teskavo\\Tabrio", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // A handle is dead once closed, so a second close of it is refused as ERROR_INVALID_HANDLE.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    // Different letter case and a trailing backslash still name the key made above, so this call
    // opens it rather than creating another.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "software\\TESKAVO\\tabrio\\", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    RegCloseKey(key);
    // Parents exist too; other hives are separate.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Teskavo", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    // The same path under HKEY_LOCAL_MACHINE is not found, because keys made in one hive do not
    // appear in another.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Teskavo", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, ValuesOfEachTypeRoundTripExactly) {
    HKEY key = CreateKey("Software\\Test");
    // REG_SZ data is kept byte for byte, with the embedded zero and 0xFF, and no terminator is
    // added; the read back must be exactly 5 bytes.
    const BYTE text[] = {'a', 'b', 0, 'c', 0xFF};  // binary-safe, no terminator
    const DWORD number = 3325;
    const BYTE binary[8] = {0, 1, 2, 3, 0x80, 0xFE, 0, 0xFF};
    ASSERT_EQ(RegSetValueExA(key, "_PWD", 0, REG_SZ, text, sizeof text), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "_FLAGS", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "_MODTIME", 0, REG_BINARY, binary, sizeof binary), ERROR_SUCCESS);
    // The name holds a space, '=' and '%', and '=' also appears inside the hive's text lines, as
    // the damaged-hive test shows. Only the first 2 bytes of text are stored.
    ASSERT_EQ(RegSetValueExA(key, "with space=and%", 0, REG_SZ, text, 2), ERROR_SUCCESS);
    // A null data pointer with size 0 stores an empty value rather than failing.
    ASSERT_EQ(RegSetValueExA(key, "empty", 0, REG_SZ, nullptr, 0), ERROR_SUCCESS);
    RegCloseKey(key);

    HKEY reader = nullptr;
    // The reader is a new handle opened with other letter case, and it looks up "_pwd" in lower
    // case, so both key and value names are matched without regard to case.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\test", 0, KEY_READ, &reader), ERROR_SUCCESS);
    BYTE out[16];
    DWORD size = sizeof out, type = 0;
    ASSERT_EQ(RegQueryValueExA(reader, "_pwd", nullptr, &type, out, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    ASSERT_EQ(size, sizeof text);
    EXPECT_EQ(std::memcmp(out, text, sizeof text), 0);
    DWORD flags = 0;
    size = 4;
    ASSERT_EQ(RegQueryValueExA(reader, "_FLAGS", nullptr, &type, reinterpret_cast<BYTE*>(&flags), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(flags, 3325u);
    size = sizeof out;
    ASSERT_EQ(RegQueryValueExA(reader, "_MODTIME", nullptr, &type, out, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(std::memcmp(out, binary, 8), 0);
    size = sizeof out;
    ASSERT_EQ(RegQueryValueExA(reader, "with space=and%", nullptr, &type, out, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 2u);
    size = sizeof out;
    ASSERT_EQ(RegQueryValueExA(reader, "empty", nullptr, &type, out, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 0u);
    // With size 0 the missing name still gives ERROR_FILE_NOT_FOUND, not ERROR_MORE_DATA, so a
    // lookup is settled before the buffer size is checked.
    size = 0;
    EXPECT_EQ(RegQueryValueExA(reader, "missing", nullptr, &type, out, &size), ERROR_FILE_NOT_FOUND);
    RegCloseKey(reader);
}

// A buffer too small for the value is never partly filled.
TEST_F(RegistryTest, SmallBufferGivesMoreDataWithoutWriting) {
    HKEY key = CreateKey("K");
    const BYTE value[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(RegSetValueExA(key, "v", 0, REG_BINARY, value, sizeof value), ERROR_SUCCESS);
    // The 4 bytes before out + 4 guard against writes before the buffer. All 12 bytes start as
    // 0xCC and must still be 0xCC after the call.
    BYTE out[4 + 8];
    std::memset(out, 0xCC, sizeof out);
    DWORD size = 4;
    EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, out + 4, &size), ERROR_MORE_DATA);
    // On ERROR_MORE_DATA, size is set to the 10 bytes the value needs.
    EXPECT_EQ(size, 10u);
    for (BYTE b : out) EXPECT_EQ(b, 0xCC);
    size = 0;
    // A null data pointer asks only for the size, and the call succeeds.
    EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 10u);
    RegCloseKey(key);
}

// A KEY_READ handle may not set values and a KEY_WRITE handle may not read them. A REG_DWORD must
// be exactly 4 bytes, so 2 bytes is refused.
TEST_F(RegistryTest, AccessRightsAndBadArguments) {
    HKEY key = CreateKey("K");
    RegCloseKey(key);
    HKEY readOnly = nullptr, writeOnly = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "K", 0, KEY_READ, &readOnly), ERROR_SUCCESS);
    const DWORD n = 1;
    EXPECT_EQ(RegSetValueExA(readOnly, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 4),
              ERROR_ACCESS_DENIED);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "K", 0, KEY_WRITE, &writeOnly), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(writeOnly, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 2),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExA(writeOnly, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 4),
              ERROR_SUCCESS);
    DWORD size = 4;
    DWORD out = 0;
    EXPECT_EQ(RegQueryValueExA(writeOnly, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(&out), &size),
              ERROR_ACCESS_DENIED);
    RegCloseKey(readOnly);
    RegCloseKey(writeOnly);
    int notAKey = 0;
    // The address of an int is not a handle the registry issued, so it is refused instead of being
    // used as a key.
    EXPECT_EQ(RegSetValueExA(reinterpret_cast<HKEY>(&notAKey), "v", 0, REG_SZ, nullptr, 0),
              ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, DamagedHiveIsReportedAndNotReplaced) {
    HKEY key = CreateKey("K");
    RegCloseKey(key);
    testsupport::WriteFileText(HiveFile(), "HHSREG 1\nK =K\nV =broken 1 =zz\n");
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "K", 0, KEY_READ, &key), ERROR_REGISTRY_CORRUPT);
    // Creating a key in a damaged hive also fails, so a write never replaces a hive that could not
    // be parsed.
    EXPECT_EQ(
        RegCreateKeyExA(HKEY_CURRENT_USER, "Other", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_REGISTRY_CORRUPT);
    // The damaged file is left exactly as it was.
    EXPECT_EQ(testsupport::ReadFileText(HiveFile()), "HHSREG 1\nK =K\nV =broken 1 =zz\n");
    const hhs::registry::HiveFailure failure = hhs::registry::LastHiveFailure();
    EXPECT_EQ(failure.hiveFile, HiveFile());
    EXPECT_EQ(failure.cause, "it is damaged: line 3 is not a key or value of the hive file format");
    // The damage is in the content, so no file-system error code is recorded.
    EXPECT_EQ(failure.fileError, 0u);
}

// A hive that cannot be read is never an empty hive: each step of a read failing gives the hive
// results (never "not found"), and the failure names the hive and the cause.
struct HiveReadCase {
    // Case name, used for the test name through NameFromField.
    std::string what;
    // The fault armed just before the query.
    hhs::Fault fault;
    // Expected text of LastHiveFailure().cause.
    std::string cause;
};

// Combines the RegistryTest fixture, and so its own environment, with the HiveReadCase parameters.
class HiveReadFailure : public RegistryTest, public ::testing::WithParamInterface<HiveReadCase> {};

TEST_P(HiveReadFailure, IsReportedWithItsCauseAndNotTakenForAMissingValue) {
    HKEY key = CreateKey("K");
    const DWORD one = 1;
    ASSERT_EQ(RegSetValueExA(key, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_SUCCESS);
    // Snapshot of the hive, so the check after the block proves that a failed read wrote nothing.
    const std::string before = testsupport::ReadFileText(HiveFile());
    hhs::FaultyFileSystem faulty;
    {
        hhs::ScopedFileSystem use(faulty);
        faulty.Arm(GetParam().fault);
        DWORD value = 0, size = 4;
        const LONG status =
            RegQueryValueExA(key, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
        EXPECT_EQ(status, ERROR_CANTREAD);
        EXPECT_TRUE(hhs::registry::IsHiveReadFailure(status));
        // The armed fault must fire exactly once, so the error comes from the intended step and
        // not from another failure.
        EXPECT_EQ(faulty.FaultsHit(), 1u);
        const hhs::registry::HiveFailure failure = hhs::registry::LastHiveFailure();
        EXPECT_EQ(failure.hiveFile, HiveFile());
        EXPECT_EQ(failure.cause, GetParam().cause);
        // The file error recorded is the error the fault injected.
        EXPECT_EQ(failure.fileError, GetParam().fault.error);
        // Once the hive reads again, a missing value is told apart from it.
        EXPECT_EQ(RegQueryValueExA(key, "missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
        // ERROR_FILE_NOT_FOUND is not classed as a hive read failure, so callers can tell a
        // missing value from an unreadable hive.
        EXPECT_FALSE(hhs::registry::IsHiveReadFailure(ERROR_FILE_NOT_FOUND));
    }
    EXPECT_EQ(testsupport::ReadFileText(HiveFile()), before);
    RegCloseKey(key);
}

// The expected causes show the lock file is opened before the hive. With the filter
// "current_user.reg", open number 1 fails on the lock file and open number 2 on the hive itself.
INSTANTIATE_TEST_SUITE_P(
    Steps, HiveReadFailure,
    ::testing::Values(
        HiveReadCase{"lock file open finds no space",
                     hhs::Fault::FailNth(hhs::FaultOp::kOpen, 1, ERROR_DISK_FULL).OnlyPaths(".reg.lock"),
                     "its lock file current_user.reg.lock cannot be opened: disk full"},
        HiveReadCase{
            "lock file open meets an I/O error",
            hhs::Fault::FailNth(hhs::FaultOp::kOpen, 1, ERROR_READ_FAULT).OnlyPaths("current_user.reg"),
            "its lock file current_user.reg.lock cannot be opened: I/O error"},
        HiveReadCase{
            "hive file open is refused",
            hhs::Fault::FailNth(hhs::FaultOp::kOpen, 2, ERROR_ACCESS_DENIED).OnlyPaths("current_user.reg"),
            "permission denied (or not a regular file)"},
        HiveReadCase{
            "hive read meets an I/O error",
            hhs::Fault::FailNth(hhs::FaultOp::kRead, 1, ERROR_READ_FAULT).OnlyPaths("current_user.reg"),
            "I/O error"}),
    testsupport::NameFromField<&HiveReadCase::what>());

// Two forked children each write 40 distinct values into one key at once. All 80 must survive, so
// one process's hive write must never drop values the other stored in the meantime.
TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNoValue) {
    HKEY key = CreateKey("Shared");
    RegCloseKey(key);
    // For example, child 1's value p1_17 holds 1 * 1000 + 17 = 1017.
    constexpr int kValuesPerProcess = 40;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            HKEY k = nullptr;
            // Exit codes 2 and 3 tell a failed open from a failed write in the parent's
            // WEXITSTATUS check.
            if (RegOpenKeyExA(HKEY_CURRENT_USER, "Shared", 0, KEY_WRITE, &k) != ERROR_SUCCESS) _exit(2);
            for (int i = 0; i < kValuesPerProcess; ++i) {
                const std::string name = "p" + std::to_string(c) + "_" + std::to_string(i);
                const DWORD v = static_cast<DWORD>(c * 1000 + i);
                if (RegSetValueExA(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4) !=
                    ERROR_SUCCESS)
                    _exit(3);
            }
            // _exit skips atexit handlers and stdio flushing in the forked copy of the test
            // process, so only the parent finishes the test.
            _exit(0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
    }
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Shared", 0, KEY_READ, &key), ERROR_SUCCESS);
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < kValuesPerProcess; ++i) {
            const std::string name = "p" + std::to_string(c) + "_" + std::to_string(i);
            DWORD v = 0, size = 4;
            ASSERT_EQ(
                RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size),
                ERROR_SUCCESS)
                << name;
            EXPECT_EQ(v, static_cast<DWORD>(c * 1000 + i));
        }
    }
    RegCloseKey(key);
    // No temporary files left beside the hive.
    for (const auto& e : std::filesystem::directory_iterator(env_.config() + "/registry")) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "current_user.reg" || name == "current_user.reg.lock") << name;
    }
}

// Several values of one key go into the hive in one atomic write: all or none of them.
TEST_F(RegistryTest, SetValuesStoresAllOrNothingInOneWrite) {
    // SetValues writes an array of values to one key, with the count as its third argument.
    HKEY key = CreateKey("Software\\Teskavo\\Prefs");
    const DWORD oldFlags = 1, newFlags = 2;
    const BYTE oldText[] = {'o', 'l', 'd'}, newText[] = {'n', 'e', 'w'};
    const hhs::registry::ValueToSet before[] = {
        {"_FLAGS", REG_DWORD, reinterpret_cast<const BYTE*>(&oldFlags), 4}, {"_PATH", REG_SZ, oldText, 3}};
    ASSERT_EQ(hhs::registry::SetValues(key, before, 2), ERROR_SUCCESS);
    // Reads a value as raw bytes of the returned size. 16 bytes is enough for every value in this
    // test.
    auto read = [&](const char* name) {
        BYTE data[16] = {};
        DWORD size = sizeof data;
        EXPECT_EQ(RegQueryValueExA(key, name, nullptr, nullptr, data, &size), ERROR_SUCCESS) << name;
        return std::string(reinterpret_cast<char*>(data), size);
    };
    const hhs::registry::ValueToSet after[] = {
        {"_FLAGS", REG_DWORD, reinterpret_cast<const BYTE*>(&newFlags), 4}, {"_PATH", REG_SZ, newText, 3}};
    {
        hhs::FaultyFileSystem faulty;
        hhs::ScopedFileSystem use(faulty);
        // The first rename fails, and that is the step that replaces the hive, so neither new
        // value may appear.
        faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kRename, 1));
        EXPECT_EQ(hhs::registry::SetValues(key, after, 2), ERROR_CANTWRITE);
        EXPECT_EQ(read("_PATH"), "old");
        // Raw bytes of the DWORD 1 as read back on a little-endian host.
        EXPECT_EQ(read("_FLAGS"), std::string("\x01\0\0\0", 4));
        faulty.DisarmAll();
        // Counters are cleared so that Calls counts only the renames of the next SetValues.
        faulty.ResetCounters();
        ASSERT_EQ(hhs::registry::SetValues(key, after, 2), ERROR_SUCCESS);
        EXPECT_EQ(faulty.Calls(hhs::FaultOp::kRename), 1u);  // one replacement of the hive for both
    }
    EXPECT_EQ(read("_PATH"), "new");
    EXPECT_EQ(read("_FLAGS"), std::string("\x02\0\0\0", 4));
    // One value that RegSetValueExA would refuse stores nothing.
    const hhs::registry::ValueToSet bad[] = {{"_PATH", REG_SZ, oldText, 3},
                                             {"_FLAGS", REG_DWORD, oldText, 3}};
    // The second value is a 3-byte REG_DWORD. The whole call fails, and _PATH, though listed
    // first, keeps "new".
    EXPECT_EQ(hhs::registry::SetValues(key, bad, 2), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(read("_PATH"), "new");
    RegCloseKey(key);
}

// Temporary files of interrupted hive writes are removed; other files stay.
TEST_F(RegistryTest, StaleTemporaryHiveFilesAreRemoved) {
    // Creates the registry folder and the hive before the extra files are placed beside them.
    RegCloseKey(CreateKey("Software\\Any"));
    const std::string folder = env_.config() + "/registry";
    // Named like a temporary hive file: a dot, the hive name, ".tmp", then a suffix.
    testsupport::WriteFileText(folder + "/.current_user.reg.tmp4711", "torn");
    testsupport::WriteFileText(folder + "/notes.txt", "mine");
    hhs::registry::RemoveStaleTemporaryFiles();
    EXPECT_FALSE(std::filesystem::exists(folder + "/.current_user.reg.tmp4711"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/notes.txt"));
    // Cleanup removes only temporary files, never the hive itself.
    EXPECT_TRUE(std::filesystem::exists(HiveFile()));
}

}  // namespace
