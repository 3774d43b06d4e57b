// Attendee lists of a transaction or line: one guest from the record, several from a list, the
// buffer bound of the list read back, and texts longer than a guest field.
#include <vector>

#include "tbxdb2_fixture.h"

namespace tbxtest {
namespace {

// Filler written after the declared buffer size; any changed filler byte shows a write past the
// bound.
constexpr unsigned char kGuard = 0xA5;

class AttendeeTest : public TbxFileTest {
protected:
    // Keeps the first non-"Split" type name, through the check on `type_.empty()`, but walks on to
    // the end of the list. Then it makes folder "Trips" with envelope "Trip" for the transactions.
    void SetUp() override {
        TbxFileTest::SetUp();
        tbx.TBXBeginExpTypeIter();
        char name[16] = {};
        std::int32_t id = 0;
        for (std::int32_t type; (type = tbx.TBXGetNextExpType(name, &id)) != 255 && type >= 0;)
            if (std::string(name) != "Split" && type_.empty()) type_ = name;
        ASSERT_GT(tbx.TBXAddFolder("Trips", 1), 0);
        TBXEnvelopeRecord envelope{};
        Put(envelope.name, "Trip");
        ASSERT_GT(tbx.TBXAddEnvelope("Trips", &envelope), 0);
    }
    std::int32_t AddTransaction(const std::string& guest, bool severalGuests) {
        TBXTransRecord trans{};
        Put(trans.expenseType, type_);
        Put(trans.amount, "10.00");
        Put(trans.guest, guest);
        trans.hasSeveralGuests = severalGuests ? 1 : 0;
        return tbx.TBXAddTrans("Trips", "Trip", &trans);
    }
    // The attendee list read back into a buffer of exactly `size` bytes followed by guard bytes;
    // the count returned, and `list` the bytes up to the final empty entry.
    std::int32_t ReadList(std::int32_t transaction, std::int32_t line, std::size_t size, std::string& list) {
        // The library is told only `size`, and the 16 extra bytes hold the guard.
        std::vector<unsigned char> buffer(size + 16, kGuard);
        const std::int32_t count = tbx.TBXGetMultiGuests(
            transaction, line, reinterpret_cast<char*>(buffer.data()), static_cast<int>(size));
        for (std::size_t i = size; i < buffer.size(); ++i)
            EXPECT_EQ(buffer[i], kGuard) << "written past the buffer";
        list.clear();
        // Copies until the zero that follows another zero, or one at index 0, which is the empty
        // entry ending the list, or until size-1. For "Bob\tAcme\tSales\0Cy\t\tX\0\0" it stops at
        // index 21 with 21 bytes copied.
        for (std::size_t i = 0; i + 1 < size && !(buffer[i] == 0 && (i == 0 || buffer[i - 1] == 0)); ++i)
            list.push_back(static_cast<char>(buffer[i]));
        return count;
    }
    std::string type_;
};

TEST_F(AttendeeTest, OneGuestFromTheRecordTakesTheKnownGuestsTexts) {
    // The transaction names "ann smith" in lower case, yet it picks up the known guest's second
    // and third texts, so the match ignores letter case.
    ASSERT_GT(tbx.TBXAddGuest("Ann Smith", "Acme", "Sales"), 0);
    const std::int32_t known = AddTransaction("ann smith", false);
    const std::int32_t fresh = AddTransaction("Bob Jones", false);
    ASSERT_GT(known, 0);
    ASSERT_GT(fresh, 0);
    Reopen();
    std::string list;
    EXPECT_EQ(ReadList(known, 0, 256, list), 1);
    // 20 characters plus the entry's ending zero give 21.
    EXPECT_EQ(list, std::string("ann smith\tAcme\tSales", 21));
    EXPECT_EQ(ReadList(fresh, 0, 256, list), 1);
    // A guest not in the list reads back with empty second and third texts: 9 + 2 TABs + zero give
    // 12 bytes.
    EXPECT_EQ(list, std::string("Bob Jones\t\t", 12));
}

TEST_F(AttendeeTest, SeveralGuestsAreAddedEveryTimeAndReadWithinTheBuffer) {
    const std::int32_t transaction = AddTransaction("", true);
    ASSERT_GT(transaction, 0);
    const char kList[] = "Bob\tAcme\tSales\0Cy\tX\0";  // the second entry has one TAB only
    ASSERT_EQ(tbx.TBXAddMultiGuests(transaction, 0, kList), 1);
    Reopen();
    const std::string expected("Bob\tAcme\tSales\0Cy\t\tX\0", 21);  // the entries, without the final zero
    std::string list;
    // 22 bytes: the 21 of the entries plus the zero that ends the list.
    EXPECT_EQ(ReadList(transaction, 0, expected.size() + 1, list), 2) << "exactly the size needed";
    EXPECT_EQ(list, expected);
    // One byte short: the answer is 0, and the guard check shows nothing was written past the 21
    // bytes.
    EXPECT_EQ(ReadList(transaction, 0, expected.size(), list), 0) << "one byte too small";

    // The same list added again is appended, not merged, giving 4 entries.
    ASSERT_EQ(tbx.TBXAddMultiGuests(transaction, 0, kList), 1);
    EXPECT_EQ(ReadList(transaction, 0, 256, list), 4) << "no search for existing guests";
    // An empty list answers 1 but adds no entry.
    EXPECT_EQ(tbx.TBXAddMultiGuests(transaction, 0, ""), 1);
    EXPECT_EQ(ReadList(transaction, 0, 256, list), 4);
}

TEST_F(AttendeeTest, ListTextsLongerThanAGuestFieldAreCut) {
    const std::int32_t transaction = AddTransaction("", true);
    ASSERT_GT(transaction, 0);
    // Each text is 100 characters; two extra zeros end the entry and then the list, besides the
    // one c_str gives.
    const std::string entry =
        std::string(100, 'n') + "\t" + std::string(100, 's') + "\t" + std::string(100, 't');
    const std::string list = entry + std::string(2, '\0');
    ASSERT_EQ(tbx.TBXAddMultiGuests(transaction, 0, list.c_str()), 1);
    Reopen();
    std::string back;
    ASSERT_EQ(ReadList(transaction, 0, 512, back), 1);
    // Each text is cut to 64 characters; the entry's own zero is kept, so 64*3 + 2 + 1 = 195
    // bytes.
    EXPECT_EQ(back, std::string(64, 'n') + "\t" + std::string(64, 's') + "\t" + std::string(64, 't') + '\0');
}

TEST_F(AttendeeTest, ALineHasItsOwnAttendees) {
    // The line takes guest "Dee" from its record, so after "Eve" is added its list holds two
    // entries.
    const std::int32_t transaction = AddTransaction("", true);
    TBXSplitRecord split{};
    Put(split.expenseType, type_);
    Put(split.amount, "4.00");
    Put(split.guest, "Dee");
    const std::int32_t line = tbx.TBXAddSplit(transaction, &split);
    ASSERT_GT(line, 0);
    // line + 1000 is not a line of this transaction: the answer is -2 and nothing is added.
    EXPECT_EQ(tbx.TBXAddMultiGuests(transaction, line + 1000, "Eve\t\t\0"), -2);
    ASSERT_EQ(tbx.TBXAddMultiGuests(transaction, line, "Eve\t\t\0"), 1);
    Reopen();
    std::string list;
    EXPECT_EQ(ReadList(transaction, line, 256, list), 2);
    EXPECT_EQ(list, std::string("Dee\t\t\0Eve\t\t\0", 12));
    EXPECT_EQ(ReadList(transaction, 0, 256, list), 0) << "the transaction's own list is empty";
}

}  // namespace
}  // namespace tbxtest
