// Folders and user information through the C interface: what a walk reports, what survives a
// close and reopen, and every text copied out bounded by its buffer.
#include <map>
#include <vector>

#include "registry_api.h"
#include "tbxdb2_fixture.h"

namespace tbxtest {
namespace {

// Fill byte for the guard bytes that follow each output buffer, and for the buffers themselves;
// any guard byte that changes means the library wrote past the buffer it was given.
constexpr unsigned char kGuard = 0xA5;
constexpr char kOptionsKey[] = "Software\\Teskavo\\Tabrio\\Options";

struct FolderSeen {
    std::int32_t id;
    std::int32_t envelopes;
    std::int32_t isDefault;
};

// Returns an empty map when the walk cannot begin, and stops at the first id that is zero or
// negative. The map is keyed by name, so a later folder with the same name replaces an earlier
// one.
std::map<std::string, FolderSeen> WalkFolders(Library& tbx) {
    std::map<std::string, FolderSeen> seen;
    if (tbx.TBXBeginFolderListIteration() != 1) return seen;
    // Both members are byte arrays, so there is no padding and `after` starts right at byte 30; a
    // name copied past the buffer lands in the guard.
    struct {
        char name[30];
        unsigned char after[16];
    } out;
    std::memset(&out, kGuard, sizeof out);
    std::int32_t envelopes = -1, isDefault = -1;
    for (std::int32_t id; (id = tbx.TBXGetNextFolder(out.name, &envelopes, &isDefault)) > 0;) {
        for (unsigned char byte : out.after) EXPECT_EQ(byte, kGuard) << "name copied past 30 bytes";
        seen[out.name] = {id, envelopes, isDefault};
    }
    return seen;
}

TEST_F(TbxFileTest, FoldersAddRenameDeleteAndReopen) {
    const std::int32_t trips = tbx.TBXAddFolder("Trips", 0);
    ASSERT_GT(trips, 0);
    TBXEnvelopeRecord envelope{};
    Put(envelope.name, "Week 1");
    ASSERT_GT(tbx.TBXAddEnvelope("Trips", &envelope), 0);  // its first envelope makes Trips current
    Put(envelope.name, "Week 2");
    ASSERT_GT(tbx.TBXAddEnvelope("Trips", &envelope), 0);
    // Both the case and the count 2 matter here: `TBXAddFolder` looks folders up ignoring case,
    // and the walk must report Trips' two envelopes.
    EXPECT_EQ(tbx.TBXAddFolder("TRIPS", 0), trips) << "found by name, nothing changes";
    const std::int32_t local = tbx.TBXAddFolder("Local", 1);
    ASSERT_GT(local, 0);

    auto folders = WalkFolders(tbx);
    EXPECT_EQ(folders["Trips"].envelopes, 2);
    EXPECT_EQ(folders["Trips"].isDefault, 0);
    EXPECT_EQ(folders["Local"].isDefault, 1);
    // Runs after the lookups above, because `operator[]` inserts a zeroed entry for any name the
    // walk missed, which would also change the size.
    EXPECT_EQ(tbx.TBXGetNumFolders(), static_cast<std::int32_t>(folders.size()));

    const std::string longName(40, 'R');
    // The lowercase "local" finds the folder ignoring case. After the reopen only 29 of the 40
    // characters are kept, since the 30-byte name buffer also holds the terminator.
    EXPECT_EQ(tbx.TBXRenameFolder("local", longName.c_str()), 1);
    EXPECT_EQ(tbx.TBXRenameFolder("No Such Folder", "X"), 0);
    Reopen();
    folders = WalkFolders(tbx);
    ASSERT_EQ(folders.count(std::string(29, 'R')), 1u) << "a long name keeps its first 29 characters";
    EXPECT_EQ(folders.count("Local"), 0u);

    EXPECT_EQ(tbx.TBXDeleteFolder(trips), 1);
    // Deleting an id that names no folder still returns 1.
    EXPECT_EQ(tbx.TBXDeleteFolder(999999), 1);
    Reopen();
    folders = WalkFolders(tbx);
    EXPECT_EQ(folders.count("Trips"), 0u);
    // Only Trips had envelopes (two); the renamed folder has none, so the file's count drops to 0.
    EXPECT_EQ(tbx.TBXGetNumEnv(), 0) << "the folder's envelopes went with it";
}

TEST_F(TbxFileTest, AFolderWalkStandingOnADeletedFolderGoesOn) {
    ASSERT_GT(tbx.TBXAddFolder("Alpha", 0), 0);
    const std::int32_t beta = tbx.TBXAddFolder("Beta", 0);
    ASSERT_GT(tbx.TBXAddFolder("Gamma", 0), 0);
    ASSERT_EQ(tbx.TBXBeginFolderListIteration(), 1);
    char name[30];
    std::int32_t envelopes = 0, isDefault = 0;
    // Advances the walk until it reports Alpha. Deleting Beta, the next folder, must not end the
    // walk; it goes on to Gamma.
    while (tbx.TBXGetNextFolder(name, &envelopes, &isDefault) > 0 && std::string(name) != "Alpha") {
    }
    ASSERT_STREQ(name, "Alpha");
    EXPECT_EQ(tbx.TBXDeleteFolder(beta), 1);
    ASSERT_GT(tbx.TBXGetNextFolder(name, &envelopes, &isDefault), 0);
    EXPECT_STREQ(name, "Gamma");
}

// Output buffers of the user-information calls, each followed by guard bytes.
struct UserInfoOut {
    // Every member is a byte array, so filling the whole object is defined and leaves no padding.
    // The text buffers start non-empty, which lets a test see whether the library wrote them at
    // all.
    UserInfoOut() { std::memset(this, kGuard, sizeof *this); }
    struct Text256 {
        char text[256];
        unsigned char guard[8];
    } user[5];
    struct {
        char text[20];
        // A 20-byte rate buffer; envelope tags arrive cut to 10 characters, but a registry rate
        // can be longer.
        unsigned char guard[8];
    } rate;
    struct {
        // 23 bytes, so at most 22 characters plus the terminator.
        char text[23];
        unsigned char guard[8];
    } currency;
    bool GuardsIntact() const {
        const auto intact = [](const unsigned char* bytes) {
            for (int i = 0; i < 8; ++i)
                if (bytes[i] != kGuard) return false;
            return true;
        };
        for (const auto& u : user)
            if (!intact(u.guard)) return false;
        return intact(rate.guard) && intact(currency.guard);
    }
};

class UserInfoTest : public TbxFileTest {
protected:
    // Every UserInfoTest starts with folder Trips, flagged as default, holding envelope Spring.
    void SetUp() override {
        TbxFileTest::SetUp();
        ASSERT_GT(tbx.TBXAddFolder("Trips", 1), 0);
        TBXEnvelopeRecord envelope{};
        Put(envelope.name, "Spring");
        ASSERT_GT(tbx.TBXAddEnvelope("Trips", &envelope), 0);
    }
    static void SetRegistryRate(const char* rate) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kOptionsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        // The length includes the terminator: strlen + 1.
        ASSERT_EQ(RegSetValueExA(key, "MileageRate", 0, REG_SZ, reinterpret_cast<const BYTE*>(rate),
                                 static_cast<DWORD>(std::strlen(rate) + 1)),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    std::int32_t Get(const char* folder, const char* envelope, UserInfoOut& out) {
        return tbx.TBXGetUserInfo2(folder, envelope, out.user[0].text, out.user[1].text, out.user[2].text,
                                   out.user[3].text, out.user[4].text, out.rate.text, out.currency.text);
    }
};

TEST_F(UserInfoTest, EnvelopeTextsRoundTripAndAreCutToTheirBuffers) {
    const std::string longCurrency(30, 'C');
    const std::string longRate = "0.123456789012345";
    // The folder and envelope are found ignoring case. Set takes rate and currency before the
    // fourth user text, while Get returns the four user texts first; the expectations below follow
    // that order.
    ASSERT_EQ(tbx.TBXSetUserInfo2("trips", "SPRING", "Ann", "Sales", "Lisbon", longRate.c_str(),
                                  longCurrency.c_str(), "Fourth"),
              1);
    ASSERT_EQ(tbx.TBXSetUserInfo2("Trips", "Spring", "Ann B", "Sales", "Lisbon", longRate.c_str(),
                                  longCurrency.c_str(), "Fourth"),
              1)
        << "the second call rewrites the same items";
    EXPECT_EQ(tbx.TBXSetUserInfo("Trips", "No Envelope", "a", "b", "c", "d", "e"), 0);
    Reopen();

    UserInfoOut out;
    ASSERT_EQ(Get("Trips", "Spring", out), 1);
    EXPECT_TRUE(out.GuardsIntact());
    EXPECT_STREQ(out.user[0].text, "Ann B");
    EXPECT_STREQ(out.user[1].text, "Sales");
    EXPECT_STREQ(out.user[2].text, "Lisbon");
    EXPECT_STREQ(out.user[3].text, "Fourth");
    EXPECT_STREQ(out.user[4].text, "") << "never written";
    // The 17-character tag comes back as "0.12345678". The 30 'C's come back as 22.
    EXPECT_EQ(std::string(out.rate.text), longRate.substr(0, 10)) << "at most 10 characters of the tag";
    EXPECT_EQ(std::string(out.currency.text), longCurrency.substr(0, 22));
}

TEST_F(UserInfoTest, TheRegistryRateReplacesTheEnvelopes) {
    UserInfoOut out;
    Put(out.rate.text, "caller");
    ASSERT_EQ(tbx.TBXSetUserInfo("Trips", "Spring", "", "", "", "", "Euro"), 1);
    ASSERT_EQ(Get("Trips", "Spring", out), 1);
    EXPECT_STREQ(out.rate.text, "") << "an empty tag still replaces the caller's text";

    ASSERT_EQ(tbx.TBXSetUserInfo("Trips", "Spring", "", "", "", "0.300", "Euro"), 1);
    ASSERT_EQ(Get("Trips", "Spring", out), 1);
    EXPECT_STREQ(out.rate.text, "0.300");
    // "0.585 per mile" has 14 characters: more than the 10 an envelope tag keeps, and it still
    // fits the 20-byte buffer.
    SetRegistryRate("0.585 per mile");
    ASSERT_EQ(Get("Trips", "Spring", out), 1);
    EXPECT_STREQ(out.rate.text, "0.585 per mile");
    EXPECT_TRUE(out.GuardsIntact());
}

TEST_F(UserInfoTest, AMissingEnvelopeLeavesEveryOutputAsTheCallerFilledIt) {
    UserInfoOut out;
    const UserInfoOut before;
    // The get calls return 1 even when the folder or envelope is missing, unlike the set call
    // above, which returns 0.
    EXPECT_EQ(Get("No Folder", "Spring", out), 1);
    EXPECT_EQ(Get("Trips", "No Envelope", out), 1);
    // Both objects come from the constructor, so they are all guard bytes; a byte-for-byte compare
    // proves nothing was written.
    EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);
}

TEST_F(UserInfoTest, DefaultsRoundTripThroughTheFile) {
    // The currency is added before the defaults name it; then a reopen shows the defaults persist
    // in the file.
    ASSERT_GT(tbx.TBXAddCurrency("Krone", "DKK"), 0);
    ASSERT_EQ(tbx.TBXSetDefaultUserInfo("One", "Two", "Three", "0.250", "Krone", 7), 1);
    Reopen();
    UserInfoOut out;
    ASSERT_EQ(tbx.TBXGetDefaultUserInfo(out.user[0].text, out.user[1].text, out.user[2].text, out.rate.text,
                                        out.currency.text),
              1);
    EXPECT_TRUE(out.GuardsIntact());
    EXPECT_STREQ(out.user[0].text, "One");
    EXPECT_STREQ(out.user[1].text, "Two");
    EXPECT_STREQ(out.user[2].text, "Three");
    EXPECT_STREQ(out.rate.text, "0.250");
    EXPECT_STREQ(out.currency.text, "Krone");
    // An envelope without its own currency reports the file's default currency.
    UserInfoOut envelopeOut;
    ASSERT_EQ(Get("Trips", "Spring", envelopeOut), 1);
    EXPECT_STREQ(envelopeOut.currency.text, "Krone");
}

}  // namespace
}  // namespace tbxtest
