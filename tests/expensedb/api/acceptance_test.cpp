// End to end through the library loaded by name: a data file made from the template, folders,
// envelopes with bill-to allocations, transactions with every lookup kind, one and several
// guests, splits with attendees; closed, reopened and walked field by field; deletes that cascade;
// emptied; reopened.
#include <sys/mman.h>

#include <map>
#include <vector>

#include "tbxdb2_fixture.h"

namespace tbxtest {
namespace {

// An allocation array where the record's 32-bit field can address it.
struct LowEntries {
    // The byte size is kept so the destructor unmaps exactly what was mapped. MAP_32BIT asks for a
    // mapping in the low part of the address space, so the array's address fits the record's
    // 32-bit field. When mmap fails, `entries` is null, which the caller checks with EXPECT_NE.
    explicit LowEntries(std::size_t count) : size(count * sizeof(TBXBillToAllocEntry)) {
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        entries = p == MAP_FAILED ? nullptr : static_cast<TBXBillToAllocEntry*>(p);
    }
    // Unmaps only a mapping that succeeded, so a failed mmap leaves nothing to release.
    ~LowEntries() {
        if (entries) munmap(entries, size);
    }
    std::size_t size;
    TBXBillToAllocEntry* entries;
};

// Restarts the expense-type walk and returns the first name that is not "Split". The loop stops on
// an answer of 255 or a negative one. The result is empty when no other type is met, and SetUp
// asserts against that.
std::string FirstExpenseType(Library& tbx) {
    tbx.TBXBeginExpTypeIter();
    char name[16] = {};
    std::int32_t id = 0;
    for (std::int32_t type; (type = tbx.TBXGetNextExpType(name, &id)) != 255 && type >= 0;)
        if (std::string(name) != "Split") return name;
    return {};
}

// Answers an empty list when the walk cannot start, meaning TBXBeginTransIter did not answer 1.
// Otherwise it collects each positive id until the walk gives a non-positive one.
std::vector<std::int32_t> TransactionIds(Library& tbx, const char* folder, const char* envelope) {
    std::vector<std::int32_t> ids;
    if (tbx.TBXBeginTransIter(folder, envelope) != 1) return ids;
    TBXTransRecord record{};
    for (std::int32_t id; (id = tbx.TBXGetNextTrans(&record)) > 0;) ids.push_back(id);
    return ids;
}

class Acceptance : public TbxFileTest {
protected:
    // Adds the top party "Acme" and the chain "Acme:Project X", then an envelope with three
    // allocations of shares 60, 40 and 5. The third names a party that was never added, and the
    // test expects only the first two back.
    std::int32_t AddEnvelopeWithAllocations() {
        EXPECT_GT(tbx.TBXAddBillTo("Acme"), 0);
        TBXBillToRecord chain{};
        Put(chain.fullName, "Acme:Project X");
        Put(chain.detailPath, "Client:Work");
        EXPECT_GT(tbx.TBXAddBillTo2(&chain), 0);
        // The mapping is released when this function returns, which is after TBXAddEnvelope2 has
        // run.
        LowEntries low(3);
        EXPECT_NE(low.entries, nullptr);
        TBXBillToAllocEntry entries[3] = {{60, {}}, {40, {}}, {5, {}}};
        Put(entries[0].billTo, "Acme");
        Put(entries[1].billTo, "Acme:Project X");
        Put(entries[2].billTo, "Nobody Known");
        // Built on the stack for readable initialisers, then copied into the low mapping so the
        // record can address it.
        std::memcpy(low.entries, entries, sizeof entries);
        TBXEnvelopeRecord2 envelope{};
        Put(envelope.name, "Spring Trip");
        Put(envelope.firstDate, "3/14'26");
        Put(envelope.text3a2, "Conference");
        Put(envelope.billTo.fullName, "Acme");
        envelope.isCurrent = 1;
        // Ties the low array and its count of 3 to the envelope record before the add.
        EXPECT_TRUE(TBXSetEnvelopeAllocations(&envelope, low.entries, 3));
        // Answers the envelope id from the add into folder "Trips"; callers assert it is positive.
        return tbx.TBXAddEnvelope2("Trips", "Spring Trip", &envelope);
    }

    // Fills each lookup field: city, pay method, currency, expense type, guest and bill-to. SetUp
    // adds the pay method and currency named here, and the bill-to chain comes from
    // AddEnvelopeWithAllocations.
    std::int32_t AddTransaction(const std::string& merchant, const std::string& amount, const char* guest,
                                bool severalGuests) {
        TBXTransRecord trans{};
        Put(trans.merchant, merchant);
        Put(trans.city, "Lisbon");
        Put(trans.payMethod, "Corporate Card");
        Put(trans.currency, "Euro");
        Put(trans.exchangeRate, "1.10");
        Put(trans.date, "3/15'26");
        Put(trans.expenseType, expenseType_);
        Put(trans.freeText99, "dinner with the team");
        Put(trans.amount, amount);
        Put(trans.guest, guest);
        Put(trans.billTo, "Acme:Project X");
        trans.hasSeveralGuests = severalGuests ? 1 : 0;
        trans.chargeKind = 2;
        return tbx.TBXAddTrans("Trips", "Spring Trip", &trans);
    }

    // The expense type is found first; an empty result stops the test before any record names it.
    void SetUp() override {
        TbxFileTest::SetUp();
        expenseType_ = FirstExpenseType(tbx);
        ASSERT_FALSE(expenseType_.empty());
        ASSERT_GT(tbx.TBXAddPayMethod("Corporate Card", 2, 1), 0);
        ASSERT_GT(tbx.TBXAddCurrency("Euro", "EUR"), 0);
    }

    std::string expenseType_;
};

TEST_F(Acceptance, WholeGraphSurvivesReopenAndCascades) {
    ASSERT_GT(tbx.TBXAddFolder("Trips", 1), 0);
    ASSERT_GT(tbx.TBXAddFolder("Local", 0), 0);
    const std::int32_t envelope = AddEnvelopeWithAllocations();
    ASSERT_GT(envelope, 0);
    // Amounts are given unformatted: "1234.5" reads back as "1,234.50" and "-12.5" as "-12.50".
    const std::int32_t single = AddTransaction("Cafe Lua", "1234.5", "Ann Smith", false);
    const std::int32_t several = AddTransaction("Taxi Azul", "-12.5", "", true);
    ASSERT_GT(single, 0);
    ASSERT_GT(several, 0);
    ASSERT_EQ(tbx.TBXAddMultiGuests(several, 0, "Bob\tAcme\tSales\0Cy\t\tOps\0"), 1);
    TBXSplitRecord split{};
    Put(split.date, "3/15'26");
    Put(split.expenseType, expenseType_);
    Put(split.amount, "20.00");
    Put(split.billTo, "Acme");
    split.hasSeveralGuests = 1;
    // The id of the new line is what later attendee calls and the split walk use.
    const std::int32_t line = tbx.TBXAddSplit(several, &split);
    ASSERT_GT(line, 0);
    ASSERT_EQ(tbx.TBXAddMultiGuests(several, line, "Dee\tX\tY\0"), 1);
    EXPECT_EQ(tbx.TBXAddMultiGuests(several, 999999, "Eve\t\t\0"), -2);

    // Closes and opens the file, so everything below is read from disk.
    Reopen();
    EXPECT_EQ(tbx.TBXGetNumFolders(), 2 + 1);  // the template's folder and the two added
    EXPECT_EQ(tbx.TBXGetNumTxn(), 2);

    ASSERT_EQ(tbx.TBXBeginEnvIter("Trips"), 1);
    TBXEnvelopeRecord2 walked{};
    ASSERT_EQ(tbx.TBXGetNextEnvelope2(&walked), envelope);
    EXPECT_EQ(Text(walked.name), "Spring Trip");
    EXPECT_EQ(Text(walked.text3a2), "Conference");
    EXPECT_EQ(Text(walked.billTo.fullName), "Acme");
    EXPECT_EQ(walked.transactionCount, 2);
    EXPECT_EQ(walked.isCurrent, 1);
    ASSERT_EQ(walked.allocationCount, 2) << "the entry whose name is not known is skipped";
    const TBXBillToAllocEntry* allocations = TBXEnvelopeAllocations(&walked);
    ASSERT_NE(allocations, nullptr);
    // Keyed by party name, so the order of the allocation walk does not matter.
    std::map<std::string, std::uint32_t> shares;
    for (int i = 0; i < walked.allocationCount; ++i)
        shares[Text(allocations[i].billTo)] = allocations[i].share;
    EXPECT_EQ(shares["Acme"], 60u);
    EXPECT_EQ(shares["Acme:Project X"], 40u);
    EXPECT_EQ(tbx.TBXGetNextEnvelope2(&walked), 0);

    ASSERT_EQ(tbx.TBXBeginTransIter("Trips", "Spring Trip"), 1);
    std::map<std::int32_t, TBXTransRecord> byId;
    TBXTransRecord record{};
    // Stored by id so the checks below do not depend on the walk's order.
    for (std::int32_t id; (id = tbx.TBXGetNextTrans(&record)) > 0;) byId[id] = record;
    ASSERT_EQ(byId.size(), 2u);
    const TBXTransRecord& first = byId[single];
    EXPECT_EQ(Text(first.merchant), "Cafe Lua");
    EXPECT_EQ(Text(first.city), "Lisbon");
    EXPECT_EQ(Text(first.payMethod), "Corporate Card");
    EXPECT_EQ(Text(first.currency), "Euro");
    EXPECT_EQ(Text(first.exchangeRate), "1.10");
    EXPECT_EQ(Text(first.amount), "1,234.50");
    EXPECT_EQ(Text(first.guest), "Ann Smith");
    // sizeof "Ann Smith" is 10, so index 10 is the byte just after the terminator at index 9; it
    // must be zero too.
    EXPECT_EQ(first.guest[sizeof "Ann Smith"], '\0');
    EXPECT_EQ(first.hasSeveralGuests, 0);
    EXPECT_EQ(Text(first.billTo), "Acme:Project X");
    EXPECT_EQ(Text(first.freeText99), "dinner with the team");
    EXPECT_EQ(first.chargeKind, 2);
    const TBXTransRecord& second = byId[several];
    EXPECT_EQ(Text(second.amount), "-12.50");
    EXPECT_EQ(second.hasSeveralGuests, 1);
    // The line added to `several` sets its itemized flag.
    EXPECT_EQ(second.hasItemizedLines, 1);

    char guests[256];
    // The answer counts both entries, but std::string stops at the first zero, so only the first
    // entry is compared.
    EXPECT_EQ(tbx.TBXGetMultiGuests(several, 0, guests, sizeof guests), 2);
    EXPECT_EQ(std::string(guests), "Bob\tAcme\tSales");
    EXPECT_EQ(tbx.TBXGetMultiGuests(several, line, guests, sizeof guests), 1);
    EXPECT_EQ(std::string(guests), "Dee\tX\tY");
    ASSERT_EQ(tbx.TBXBeginSplitIter(several), 1);
    TBXSplitRecord walkedSplit{};
    EXPECT_EQ(tbx.TBXGetNextSplit(&walkedSplit), line);
    EXPECT_EQ(Text(walkedSplit.amount), "20.00");
    EXPECT_EQ(Text(walkedSplit.billTo), "Acme");
    EXPECT_EQ(tbx.TBXGetNextSplit(&walkedSplit), 0);

    // Deletes cascade, and the file still opens.
    EXPECT_EQ(tbx.TBXDeleteTrans(single), 1);
    Reopen();
    // Only `several` is left after `single` was deleted.
    EXPECT_EQ(TransactionIds(tbx, "Trips", "Spring Trip"), std::vector<std::int32_t>{several});
    // Deleting the envelope also removes its remaining transaction, as the counts after the reopen
    // show.
    EXPECT_EQ(tbx.TBXDeleteEnvelope(envelope), 1);
    Reopen();
    EXPECT_EQ(tbx.TBXGetNumTxn(), 0);
    EXPECT_EQ(tbx.TBXGetNumEnv(), 0);
    ASSERT_GT(AddEnvelopeWithAllocations(), 0);
    ASSERT_GT(AddTransaction("Again", "5", "", false), 0);
    // A fresh envelope and transaction are added first, so emptying the data has something to
    // remove.
    EXPECT_EQ(tbx.TBXDeleteData(), 1);
    Reopen();
    // After emptying, only one folder is left: the walk below shows it is "Main Folder" with no
    // envelopes.
    EXPECT_EQ(tbx.TBXGetNumFolders(), 1);
    EXPECT_EQ(tbx.TBXGetNumEnv(), 0);
    EXPECT_EQ(tbx.TBXGetNumTxn(), 0);
    ASSERT_EQ(tbx.TBXBeginFolderListIteration(), 1);
    char folder[30];
    std::int32_t count = -1, isDefault = -1;
    EXPECT_GT(tbx.TBXGetNextFolder(folder, &count, &isDefault), 0);
    EXPECT_STREQ(folder, "Main Folder");
    EXPECT_EQ(count, 0);
}

TEST_F(Acceptance, AnUnknownExpenseTypeIsRefusedAndTheFileStillOpens) {
    ASSERT_GT(tbx.TBXAddFolder("Trips", 0), 0);
    ASSERT_GT(AddEnvelopeWithAllocations(), 0);
    expenseType_ = "No Such Type";
    // The expense type is not known, so the add answers -4 and the reopen shows nothing was
    // stored.
    EXPECT_EQ(AddTransaction("Nowhere", "1", "", false), -4);
    Reopen();
    EXPECT_EQ(tbx.TBXGetNumTxn(), 0);
}

}  // namespace
}  // namespace tbxtest
