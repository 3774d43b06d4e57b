// Every export with no database open: the no-database value of each, and not one byte written to
// the caller's outputs (all filled with a sentinel beforehand).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>

#include "tbxdb2_library.h"

namespace {

using tbxtest::Tbx;

// Every output byte is set to this value before a call; any other byte afterwards means the export
// wrote into an output.
constexpr unsigned char kSentinel = 0xA5;

// Output buffers large enough for every record, filled with the sentinel.
struct Outputs {
    // memset covers every byte of the object, padding included, so Untouched can compare the whole
    // object byte by byte.
    Outputs() { std::memset(this, kSentinel, sizeof *this); }
    bool Untouched() const {
        const auto* bytes = reinterpret_cast<const unsigned char*>(this);
        for (std::size_t i = 0; i < sizeof *this; ++i)
            if (bytes[i] != kSentinel) return false;
        return true;
    }
    // Six text buffers because TBXGetUserInfo2 takes six text outputs besides big.
    char text[6][300];
    std::int32_t ints[3];
    std::uint32_t words[2];
    unsigned char bytes[2];
    TBXTransRecord trans;
    TBXTransRecord2 trans2;
    TBXSplitRecord split;
    TBXSplitRecord2 split2;
    TBXEnvelopeRecord envelope;
    TBXEnvelopeRecord2 envelope2;
    TBXBillToRecord billTo;
    // TBXGetMultiGuests is given sizeof big, 2000 bytes, as its buffer length.
    char big[2000];
};

// One export to call with no database open: its name for failure messages, the value it must
// answer, and the call, which writes only into the Outputs it is given.
struct NoDatabaseCase {
    const char* name;
    std::int32_t expected;
    std::function<std::int32_t(Outputs&)> call;
};

// Inputs the calls pass: the records are read only (a sentinel-filled record is as good as any).
const Outputs kInputs;

std::vector<NoDatabaseCase> Cases() {
    auto& t = Tbx();
    const char* n = "name";
    // The no-database value differs by export: 0 for most, -1 for the counts, 1 for CloseTBX,
    // TBXDeleteData and the transaction and envelope begins and get-nexts, -3 for the expense-type
    // get-nexts, and -1 for the merchant get-next.
    return {
        {"CloseTBX", 1, [&](Outputs&) { return t.CloseTBX(); }},
        {"TBXAddFolder", 0, [&](Outputs&) { return t.TBXAddFolder(n, 1); }},
        {"TBXRenameFolder", 0, [&](Outputs&) { return t.TBXRenameFolder(n, "new"); }},
        {"TBXDeleteFolder", 0, [&](Outputs&) { return t.TBXDeleteFolder(7); }},
        {"TBXBeginFolderListIteration", 0, [&](Outputs&) { return t.TBXBeginFolderListIteration(); }},
        {"TBXGetNextFolder", 0,
         [&](Outputs& o) { return t.TBXGetNextFolder(o.text[0], &o.ints[0], &o.ints[1]); }},
        {"TBXGetNumFolders", -1, [&](Outputs&) { return t.TBXGetNumFolders(); }},
        {"TBXBeginEnvIter", 1, [&](Outputs&) { return t.TBXBeginEnvIter(n); }},
        {"TBXGetNextEnvelope", 1, [&](Outputs& o) { return t.TBXGetNextEnvelope(&o.envelope); }},
        {"TBXGetNextEnvelope2", 1, [&](Outputs& o) { return t.TBXGetNextEnvelope2(&o.envelope2); }},
        {"TBXAddEnvelope", 0, [&](Outputs&) { return t.TBXAddEnvelope(n, &kInputs.envelope); }},
        {"TBXAddEnvelope2", 0, [&](Outputs&) { return t.TBXAddEnvelope2(n, n, &kInputs.envelope2); }},
        {"TBXModifyEnvelope", 0, [&](Outputs&) { return t.TBXModifyEnvelope(n, &kInputs.envelope); }},
        {"TBXRenameEnvelope", 0, [&](Outputs&) { return t.TBXRenameEnvelope(n, n, "new"); }},
        {"TBXDeleteEnvelope", 0, [&](Outputs&) { return t.TBXDeleteEnvelope(7); }},
        {"TBXGetNumEnv", -1, [&](Outputs&) { return t.TBXGetNumEnv(); }},
        {"TBXBeginTransIter", 1, [&](Outputs&) { return t.TBXBeginTransIter(n, n); }},
        {"TBXGetNextTrans", 1, [&](Outputs& o) { return t.TBXGetNextTrans(&o.trans); }},
        {"TBXGetNextTrans2", 1, [&](Outputs& o) { return t.TBXGetNextTrans2(&o.trans2); }},
        {"TBXAddTrans", 0, [&](Outputs&) { return t.TBXAddTrans(n, n, &kInputs.trans); }},
        {"TBXAddTrans2", 0, [&](Outputs&) { return t.TBXAddTrans2(n, n, &kInputs.trans2); }},
        {"TBXDeleteTrans", 0, [&](Outputs&) { return t.TBXDeleteTrans(7); }},
        {"TBXGetNumTxn", -1, [&](Outputs&) { return t.TBXGetNumTxn(); }},
        {"TBXBeginSplitIter", 0, [&](Outputs&) { return t.TBXBeginSplitIter(7); }},
        {"TBXGetNextSplit", 0, [&](Outputs& o) { return t.TBXGetNextSplit(&o.split); }},
        {"TBXGetNextSplit2", 0, [&](Outputs& o) { return t.TBXGetNextSplit2(&o.split2); }},
        {"TBXAddSplit", 0, [&](Outputs&) { return t.TBXAddSplit(7, &kInputs.split); }},
        {"TBXAddSplit2", 0, [&](Outputs&) { return t.TBXAddSplit2(7, &kInputs.split2); }},
        {"TBXDeleteSplit", 0, [&](Outputs&) { return t.TBXDeleteSplit(7, 8); }},
        {"TBXBeginGuestIter", 0, [&](Outputs&) { return t.TBXBeginGuestIter(); }},
        {"TBXGetNextGuest", 0,
         [&](Outputs& o) { return t.TBXGetNextGuest(o.text[0], o.text[1], o.text[2]); }},
        {"TBXAddGuest", 0, [&](Outputs&) { return t.TBXAddGuest(n, n, n); }},
        {"TBXDeleteGuest", 0, [&](Outputs&) { return t.TBXDeleteGuest(7); }},
        {"TBXGetMultiGuests", 0, [&](Outputs& o) { return t.TBXGetMultiGuests(7, 0, o.big, sizeof o.big); }},
        {"TBXAddMultiGuests", 0, [&](Outputs&) { return t.TBXAddMultiGuests(7, 0, "a\\b\\c"); }},
        {"TBXBeginBillToIter", 0, [&](Outputs&) { return t.TBXBeginBillToIter(); }},
        {"TBXGetNextBillTo", 0, [&](Outputs& o) { return t.TBXGetNextBillTo(o.text[0]); }},
        {"TBXGetNextBillTo2", 0, [&](Outputs& o) { return t.TBXGetNextBillTo2(&o.billTo); }},
        {"TBXAddBillTo", 0, [&](Outputs&) { return t.TBXAddBillTo(n); }},
        {"TBXAddBillTo2", 0, [&](Outputs&) { return t.TBXAddBillTo2(&kInputs.billTo); }},
        {"TBXDeleteBillTo", 0, [&](Outputs&) { return t.TBXDeleteBillTo(7); }},
        {"TBXGetUserInfo", 0,
         [&](Outputs& o) {
             return t.TBXGetUserInfo(n, n, o.text[0], o.text[1], o.text[2], o.text[3], o.text[4]);
         }},
        {"TBXGetUserInfo2", 0,
         [&](Outputs& o) {
             // The only call that writes into all six text buffers and big, which is why Outputs
             // holds that many.
             return t.TBXGetUserInfo2(n, n, o.text[0], o.text[1], o.text[2], o.text[3], o.text[4], o.text[5],
                                      o.big);
         }},
        {"TBXSetUserInfo", 0, [&](Outputs&) { return t.TBXSetUserInfo(n, n, "1", "2", "3", "0.3", "USD"); }},
        {"TBXSetUserInfo2", 0,
         [&](Outputs&) { return t.TBXSetUserInfo2(n, n, "1", "2", "3", "0.3", "USD", "4"); }},
        {"TBXSetDefaultUserInfo", 0,
         [&](Outputs&) { return t.TBXSetDefaultUserInfo("1", "2", "3", "0.3", "USD", 5); }},
        {"TBXGetDefaultUserInfo", 0,
         [&](Outputs& o) {
             return t.TBXGetDefaultUserInfo(o.text[0], o.text[1], o.text[2], o.text[3], o.text[4]);
         }},
        {"TBXBeginCityListIteration", 0, [&](Outputs&) { return t.TBXBeginCityListIteration(); }},
        {"TBXGetNextCity", 0, [&](Outputs& o) { return t.TBXGetNextCity(o.text[0]); }},
        {"TBXAddCity", 0, [&](Outputs&) { return t.TBXAddCity(n); }},
        {"TBXDeleteCity", 0, [&](Outputs&) { return t.TBXDeleteCity(7); }},
        {"TBXBeginMerchantIter", 0, [&](Outputs&) { return t.TBXBeginMerchantIter(); }},
        {"TBXGetNextMerchant", -1, [&](Outputs& o) { return t.TBXGetNextMerchant(o.text[0], &o.ints[0]); }},
        {"TBXAddMerchant", 0, [&](Outputs&) { return t.TBXAddMerchant(n, 3); }},
        {"TBXDeleteMerchant", 0, [&](Outputs&) { return t.TBXDeleteMerchant(7); }},
        {"TBXBeginCurrencyIter", 0, [&](Outputs&) { return t.TBXBeginCurrencyIter(); }},
        {"TBXGetNextCurrency", 0,
         [&](Outputs& o) { return t.TBXGetNextCurrency(o.text[0], o.text[1], o.text[2]); }},
        {"TBXAddCurrency", 0, [&](Outputs&) { return t.TBXAddCurrency(n, "XX"); }},
        {"TBXDeleteCurrency", 0, [&](Outputs&) { return t.TBXDeleteCurrency(7); }},
        {"TBXBeginReasonIter", 1, [&](Outputs&) { return t.TBXBeginReasonIter(); }},
        {"TBXGetNextReason", 0, [&](Outputs& o) { return t.TBXGetNextReason(o.text[0]); }},
        {"TBXAddReason", 0, [&](Outputs&) { return t.TBXAddReason(n); }},
        {"TbxDeleteReason", 0, [&](Outputs&) { return t.TbxDeleteReason(7); }},
        {"TBXBeginPurposeIter", 0, [&](Outputs&) { return t.TBXBeginPurposeIter(); }},
        {"TBXGetNextPurpose", 0, [&](Outputs& o) { return t.TBXGetNextPurpose(o.text[0]); }},
        {"TBXAddPurpose", 0, [&](Outputs&) { return t.TBXAddPurpose(n); }},
        {"TBXDeletePurpose", 0, [&](Outputs&) { return t.TBXDeletePurpose(7); }},
        {"TBXBeginVehicIdListIter", 0, [&](Outputs&) { return t.TBXBeginVehicIdListIter(); }},
        {"TBXGetNextVehicId", 0, [&](Outputs& o) { return t.TBXGetNextVehicId(o.text[0]); }},
        {"TBXAddVehicId", 0, [&](Outputs&) { return t.TBXAddVehicId(n); }},
        {"TbxDeleteVehicID", 0, [&](Outputs&) { return t.TbxDeleteVehicID(7); }},
        {"TBXBeginPayMethodIter", 0, [&](Outputs&) { return t.TBXBeginPayMethodIter(); }},
        {"TBXGetNextPayMethod", 0,
         [&](Outputs& o) { return t.TBXGetNextPayMethod(o.text[0], &o.bytes[0], &o.bytes[1]); }},
        {"TBXAddPayMethod", 0, [&](Outputs&) { return t.TBXAddPayMethod(n, 1, 1); }},
        {"TBXDeletePaymentMethod", 0, [&](Outputs&) { return t.TBXDeletePaymentMethod(7); }},
        {"TBXBeginExpTypeIter", 0, [&](Outputs&) { return t.TBXBeginExpTypeIter(); }},
        {"TBXGetNextExpType", -3, [&](Outputs& o) { return t.TBXGetNextExpType(o.text[0], &o.ints[0]); }},
        {"TBXGetNextExpTypeComplete", -3,
         [&](Outputs& o) { return t.TBXGetNextExpTypeComplete(o.text[0], &o.words[0], &o.words[1]); }},
        {"TBXAddExpType", 0, [&](Outputs&) { return t.TBXAddExpType(n, 3); }},
        {"TBXDeleteExpType", 0, [&](Outputs&) { return t.TBXDeleteExpType(7); }},
        {"TBXListCount", 0, [&](Outputs&) { return t.TBXListCount(); }},
        {"TBXBeginBuffering", 0,
         [&](Outputs&) {
             // TBXBeginBuffering returns nothing, so the row answers 0 itself and only checks that
             // the call returns and writes nothing.
             t.TBXBeginBuffering();
             return 0;
         }},
        {"TBXEndBuffering", 0,
         [&](Outputs&) {
             t.TBXEndBuffering();
             return 0;
         }},
        {"TBXDeleteData", 1, [&](Outputs&) { return t.TBXDeleteData(); }},
    };
}

TEST(NoDatabase, EveryExportAnswersItsValueAndWritesNothing) {
    // Closing first leaves no database open whatever an earlier test did, and closing with none
    // open must still answer 1.
    ASSERT_EQ(Tbx().CloseTBX(), 1);
    const auto cases = Cases();
    // With 84 rows, 84 + 5 = 89; a new export makes this fail until a row is added for it.
    EXPECT_EQ(cases.size() + 5, 89u) << "every export but the five that open, probe, create or find files";
    for (const auto& c : cases) {
        // A fresh sentinel-filled Outputs for each case, so a write by one export cannot be blamed
        // on the next.
        Outputs outputs;
        EXPECT_EQ(c.call(outputs), c.expected) << c.name;
        EXPECT_TRUE(outputs.Untouched()) << c.name << " wrote into an output";
    }
}

// Get-next functions whose no-database value is also a value of a walk that goes on: the loop a
// caller writes around each (until the end value) must still stop once the database is gone.
struct LostWalkCase {
    // A get-next whose no-database answer also means "an entry was read": noDatabase is that
    // answer, end is what the caller's loop stops on.
    const char* name;
    std::int32_t noDatabase;
    std::int32_t end;
    std::function<std::int32_t(Outputs&)> next;
};

class NoDatabaseWalk : public ::testing::TestWithParam<LostWalkCase> {};

TEST_P(NoDatabaseWalk, AnswersItsValueOnceThenTheEndValue) {
    const LostWalkCase& walk = GetParam();
    // OpenTBX on a missing file at the end of the first round must answer 0 and leave no database,
    // and the second round expects the same one noDatabase answer followed by the end value again.
    for (int round = 0; round < 2; ++round) {  // the second round after a failed open lost it again
        Outputs outputs;
        EXPECT_EQ(walk.next(outputs), walk.noDatabase);
        int calls = 1;
        while (walk.next(outputs) != walk.end && calls < 5) ++calls;
        // calls stays 1 only when the second call already answers end; a walk that kept answering
        // noDatabase would stop at the cap of 5.
        EXPECT_EQ(calls, 1) << "the loop ends at the second call";
        EXPECT_EQ(walk.next(outputs), walk.end);
        EXPECT_TRUE(outputs.Untouched());
        EXPECT_EQ(Tbx().OpenTBX("/nonexistent/folder/file.tbx"), 0);
    }
}

// Transaction and envelope walks answer 1 without a database and 0 at their end; expense-type
// walks answer -3 and 255.
const LostWalkCase kLostWalks[] = {
    {"Trans", 1, 0, [](Outputs& o) { return Tbx().TBXGetNextTrans(&o.trans); }},
    {"Trans2", 1, 0, [](Outputs& o) { return Tbx().TBXGetNextTrans2(&o.trans2); }},
    {"Envelope", 1, 0, [](Outputs& o) { return Tbx().TBXGetNextEnvelope(&o.envelope); }},
    {"Envelope2", 1, 0, [](Outputs& o) { return Tbx().TBXGetNextEnvelope2(&o.envelope2); }},
    {"ExpType", -3, 255, [](Outputs& o) { return Tbx().TBXGetNextExpType(o.text[0], &o.ints[0]); }},
    {"ExpTypeComplete", -3, 255,
     [](Outputs& o) { return Tbx().TBXGetNextExpTypeComplete(o.text[0], &o.words[0], &o.words[1]); }},
};

INSTANTIATE_TEST_SUITE_P(GetNext, NoDatabaseWalk, ::testing::ValuesIn(kLostWalks),
                         [](const ::testing::TestParamInfo<LostWalkCase>& info) {
                             return std::string(info.param.name);
                         });

// The -1 count shows that a failed open leaves no database open.
TEST(NoDatabase, OpeningAMissingFileLeavesNoDatabase) {
    EXPECT_EQ(Tbx().OpenTBX("/nonexistent/folder/file.tbx"), 0);
    EXPECT_EQ(Tbx().TBXGetNumFolders(), -1);
    EXPECT_EQ(Tbx().OpenTBXPass("/nonexistent/folder/file.tbx", "pw"), 0);
    EXPECT_EQ(Tbx().FileHasPassword("/nonexistent/folder/file.tbx"), 0);
    // Even with a null record pointer, the get-next answers its no-database value 1.
    EXPECT_EQ(Tbx().TBXGetNextTrans(nullptr), 1);
    EXPECT_EQ(Tbx().CloseTBX(), 1);
}

}  // namespace
