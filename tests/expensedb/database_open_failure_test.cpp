// An open that fails part way - a read failing anywhere in the load pass, a damaged record, a
// dangling reference - must free every record object exactly once and leave no database behind.
// The sanitizer build turns a double free or a leak here into a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "db_acct.h"
#include "db_bill_to.h"
#include "db_cat.h"
#include "db_city.h"
#include "db_curr.h"
#include "db_export_label.h"
#include "db_guest.h"
#include "db_merchant.h"
#include "db_mile.h"
#include "db_open_fixture.h"
#include "db_str_quick_fill.h"
#include "db_tag_data.h"
#include "file_system.h"
#include "testing/faulty_file_system.h"

namespace {

using dbtest::OpenDatabase;
using dbtest::Raised;

// A file with records of most lookup classes, linked to each other, spread over many pages.
void FillFile(CDbDatabase& db, int copies) {
    db.BeginBuffering();
    auto* label = new CDbExportLabel(db.GetDataFile());
    label->SetName("Top");
    label->Store();
    for (int i = 0; i < copies; ++i) {
        std::string n = std::to_string(i);
        auto* type = new CDbCat(db.GetDataFile());
        type->SetName(("Type " + n).c_str());
        type->SetExportLabel(label);
        type->Store();
        auto* merchant = new CDbMerchant(db.GetDataFile());
        merchant->SetName(("Merchant " + n).c_str());
        merchant->SetExpenseType(type);
        db.AddMerchantToClass(static_cast<WORD>(i % 15), merchant);
        auto* party = new CDbBillTo(db.GetDataFile());
        party->SetName(("Party " + n).c_str());
        party->Store();
        auto* sub = new CDbBillTo(db.GetDataFile());
        sub->SetName(("Sub " + n).c_str());
        sub->SetParent(party);
        sub->Store();
        auto* guest = new CDbGuest(db.GetDataFile());
        guest->SetName(("Guest " + n).c_str());
        auto* quickGuest = new CDbQuickFillGuest(db.GetDataFile());
        quickGuest->SetGuest(guest);
        db.GetQuickFillGuestList()->AddEntry(quickGuest);
        auto* account = new CDbAcct(db.GetDataFile());
        account->SetName(("Account " + n).c_str());
        auto* quickAccount = new CDbQuickFillAcct(db.GetDataFile());
        quickAccount->SetAccount(account);
        db.GetQuickFillAcctList()->AddEntry(quickAccount);
        auto* cls = new CDbCtClas(db.GetDataFile());
        cls->SetName(("Class " + n).c_str());
        auto* city = new CDbCityCl(db.GetDataFile());
        city->SetName(("City " + n).c_str());
        city->SetClassOfCity(cls);
        city->Store();
        auto* rate = new CDbCurrExch(db.GetDataFile());  // without envelope: no list owns it
        db.KeepUntilClose(rate);
        rate->SetRate(1.5);
        rate->Store();
        auto* tag = new CDbTagData(db.GetDataFile());  // without owner, kind 1: in no second list
        db.KeepUntilClose(tag);
        tag->SetKind(DB_TAG_KIND_ENVELOPE_FIELD);
        tag->SetTag(static_cast<WORD>(0x387 + i));
        tag->Store();
        db.SetDefaultUserInfo(static_cast<WORD>(0x385 + i), n.c_str());
        auto* purpose = new CDbStrQuickFill(db.GetDataFile(), DB_QUICK_FILL_PURPOSE);
        purpose->SetText(("Purpose " + n).c_str());
        purpose->Store();
    }
    db.EndBuffering();
}

class OpenFailureTest : public testing::Test {
protected:
    void SetUp() override {
        FillFile(file.Create(), 40);
        file.Close();
    }
    OpenDatabase file;
};

TEST_F(OpenFailureTest, EveryFailedReadOfTheOpenIsRefusedCleanly) {
    hhs::FaultyFileSystem faulty;
    hhs::ScopedFileSystem use(faulty);
    ASSERT_EQ(file.Reopen(), Raised{});
    file.Close();

    faulty.ResetCounters();
    ASSERT_EQ(file.Reopen(), Raised{});
    file.Close();
    const std::uint64_t reads = faulty.Calls(hhs::FaultOp::kRead, file.path());
    ASSERT_GT(reads, 20u) << "the file should need many page reads to open";

    // Fail the first read of the open, then the second, ... until the open needs fewer reads
    // than the one that would fail.
    std::uint64_t refused = 0;
    for (std::uint64_t nth = 1;; ++nth) {
        faulty.DisarmAll();
        const std::uint64_t hitBefore = faulty.FaultsHit();
        faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kRead, nth).OnlyPaths(file.path()));
        Raised raised = file.Reopen();
        if (faulty.FaultsHit() == hitBefore) {
            EXPECT_EQ(raised, Raised{}) << "no read failed";
            faulty.DisarmAll();
            file.Close();
            break;
        }
        ++refused;
        EXPECT_NE(raised, Raised{}) << "read " << nth << " failed, yet the open went through";
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(GetCurrentDatabase(), nullptr);
        EXPECT_EQ(CDbDataFile::GetOpenFileCount(), 0);
    }
    EXPECT_GE(refused, reads - 1);
    faulty.DisarmAll();
    EXPECT_EQ(file.Reopen(), Raised{}) << "the file itself is unharmed";
}

TEST_F(OpenFailureTest, ADamagedRecordInTheMiddleRefusesTheOpen) {
    std::vector<char> bytes;
    {
        std::ifstream in(file.path(), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The body checksum only feels the last 16 bytes of a record (each byte is shifted out after
    // 16 more), so the damage goes to the merchant's number, 3 fields after its name: zero, field
    // number and 4-byte expense type, field number, length and class byte, field number, length,
    // then the number's two bytes and the end mark.
    const std::string name = "Merchant 17";
    int changed = 0;
    for (auto at = bytes.begin();
         (at = std::search(at, bytes.end(), name.begin(), name.end())) != bytes.end(); ++at) {
        const auto zero = static_cast<std::size_t>(at - bytes.begin()) + name.size();
        if (zero + 20 > bytes.size() || bytes[zero] != 0) continue;
        if (static_cast<std::uint8_t>(bytes[zero + 18]) != 0xFF ||
            static_cast<std::uint8_t>(bytes[zero + 19]) != 0xFF)
            continue;
        bytes[zero + 16] ^= 0x01;
        ++changed;
    }
    ASSERT_GT(changed, 0);
    {
        std::ofstream out(file.path(), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    Raised raised = file.Reopen();
    EXPECT_EQ(raised.kind, Raised::kIndex) << raised;
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(CDbDataFile::GetOpenFileCount(), 0);
}

}  // namespace
