// A temporary desktop, user folder, sync root and handheld folder for running the document
// conduit, with helpers to put PalmDOC databases on the handheld and read them back.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pdb_format.h"
#include "sync_host.h"

namespace doc_testing {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::vector<std::uint8_t> Bytes(const std::string& s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

class ConduitFolders : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (base / "docconduit-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        handheld = root / "handheld";
        syncRoot = root / "sync";
        user = syncRoot / "Demo";
        desktop = root / "desktop";
        config = root / "config";
        for (const fs::path& p : {handheld, syncRoot, user, desktop, config}) fs::create_directories(p);
        WriteFile(syncRoot / "users.txt", "7\tDemo User\tDemo\n");
        setenv("HHS_DESKTOP_DIR", desktop.c_str(), 1);
        setenv("HHS_CONFIG_DIR", config.c_str(), 1);
        setenv("HHS_ROOT", (root / "hhs").c_str(), 1);
        unsetenv("HHS_COM_INIT_RESULT");
        hhs::sync::ConfigureSession({handheld.string(), syncRoot.string(), user.string()});
        hhs::sync::ClearLogLines();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    fs::path Download() const { return user / "Scribbet!"; }
    fs::path Upload() const { return Download() / "Incoming"; }

    // Every database of the handheld folder, by name.
    std::vector<hhs::pdb::Database> HandheldDatabases() const {
        std::vector<hhs::pdb::Database> out;
        for (const auto& entry : fs::directory_iterator(handheld)) {
            const std::string bytes = ReadFile(entry.path());
            hhs::pdb::Database db;
            if (hhs::pdb::Parse(Bytes(bytes), db, nullptr) == hhs::pdb::ParseResult::kOk) out.push_back(db);
        }
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        return out;
    }
    const hhs::pdb::Database* FindDatabase(const std::vector<hhs::pdb::Database>& dbs,
                                           const std::string& name) const {
        for (const auto& db : dbs)
            if (db.name == name) return &db;
        return nullptr;
    }
    // The path of the handheld file holding database `name`, or empty.
    fs::path HandheldFileOf(const std::string& name) const {
        for (const auto& entry : fs::directory_iterator(handheld)) {
            hhs::pdb::Database db;
            if (hhs::pdb::ParseHeader(Bytes(ReadFile(entry.path())), db, nullptr) ==
                    hhs::pdb::ParseResult::kOk &&
                db.name == name)
                return entry.path();
        }
        return {};
    }

    // Puts a PalmDOC database on the handheld as a handheld reader would leave it after an edit.
    void PutHandheldDocument(const std::string& name, const std::vector<std::vector<std::uint8_t>>& records,
                             bool dirty, const std::string& fileName = {}) {
        hhs::pdb::Database db;
        db.name = name;
        db.type = 0x54455874;     // TEXt
        db.creator = 0x52454164;  // REAd
        db.attributes = dirty ? 0x0004 : 0;
        std::uint32_t id = 0x10;
        for (const auto& data : records) {
            hhs::pdb::Record r;
            r.attributes = dirty ? 0x40 : 0;
            r.uniqueId = id++;
            r.data = data;
            db.records.push_back(r);
        }
        db.uniqueIdSeed = id;
        const auto image = hhs::pdb::Serialize(db);
        WriteFile(handheld / (fileName.empty() ? "doc" + std::to_string(counter_++) + ".pdb" : fileName),
                  std::string(image.begin(), image.end()));
    }

    // Runs the conduit's entry `open` (its OpenConduit) for the user's folder, with a fresh log.
    template <class Progress, class Properties>
    long RunConduit(long (*open)(Progress, Properties*)) {
        Properties props{};
        std::snprintf(props.userFolder, sizeof props.userFolder, "%s", user.c_str());
        hhs::sync::ClearLogLines();
        return open([](const char*) -> long { return 0; }, &props);
    }

    // Log lines written since the last clear, as "code|text".
    std::vector<std::string> Log() const {
        std::vector<std::string> out;
        for (const auto& line : hhs::sync::LogLinesOfThisRun())
            out.push_back(std::to_string(line.activity) + "|" + line.text);
        return out;
    }

    fs::path root, handheld, syncRoot, user, desktop, config;
    // Where SetUp makes the root (a fixture may set another before it runs).
    fs::path base = "/tmp";

private:
    int counter_ = 0;
};

}  // namespace doc_testing
