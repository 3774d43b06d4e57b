// The record-number interface: records by number with field keys, seek modes, steps, locks, and the
// failures that must leave records and field keys as they were.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "idx_keyops.h"
#include "idx_open.h"
#include "idx_test_support.h"
#include "tree_checker.h"
#include "tree_checker_fixture.h"

namespace {

// kNone stands for no current or locked record.
constexpr std::uint32_t kAmountKey = 1;  // 32-bit integers, duplicates allowed
constexpr std::uint32_t kNameKey = 2;    // text, unique
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// Key 1 has key type 3. The entry with key number 0 ends the list.
const IdxKeyDesc kKeys[] = {{kAmountKey, 3, nullptr}, {kNameKey, 0, nullptr}, {0, 0, nullptr}};

// Each test creates records.tbx with a 200-byte buffer kept by the file. The field list binds
// amount_ (4 bytes, keyed by kAmountKey), name_ (32 bytes, keyed by kNameKey) and blob_ (width 0
// until a test widens it) to each record. The entry starting with 'E' ends the list.
class RecordInterface : public ::testing::Test {
protected:
    void SetUp() override {
        treecheck::ZeroBlock(&f_);
        path_ = dir_.File("records.tbx");
        buffer_.resize(200);
        ASSERT_EQ(IdxCreateWithBuffer(&f_, path_.c_str(), buffer_.data(), 200, 'E', 1, kKeys), IDX_OK);
        fields_[0] = {'L', 3, 'D', 4, kAmountKey, &amount_};
        fields_[1] = {'S', 0, 'U', sizeof name_, kNameKey, name_};
        fields_[2] = {'B', 'N', 'N', 0, 0, blob_};
        fields_[3] = {'E', 0, 0, 0, 0, nullptr};
    }
    void TearDown() override { IdxClose(&f_); }

    // Add makes the new record current, and its number lands in currentRecordNumber.
    IdxStatus Add(std::int32_t amount, const char* name) {
        Set(amount, name);
        return IdxRecAdd(&f_, fields_);
    }
    void Set(std::int32_t amount, const char* name) {
        amount_ = amount;
        // snprintf cuts a longer name to 31 characters and always ends it with a zero byte.
        std::snprintf(name_, sizeof name_, "%s", name);
    }
    // Reads the current record; amount -1 when there is none.
    std::int32_t CurrentAmount() {
        amount_ = -1;
        return IdxRecRead(&f_, fields_) == IDX_OK ? amount_ : -1;
    }
    // Counts the entries the tree check finds for the key, without looking at whether the check
    // passed.
    std::uint64_t Entries(int key) { return treecheck::CheckTrees(&f_).entries[key]; }

    idxtest::TempDir dir_;
    std::string path_;
    IdxFile f_;
    std::vector<std::uint8_t> buffer_;
    std::int32_t amount_ = 0;
    char name_[32] = {};
    std::uint8_t blob_[400] = {};
    IdxFieldDesc fields_[4];
};

// The first number is 1. A delete clears the current record and frees number 1, which the next add
// takes again. One entry per key shows the deleted record's field keys are gone.
TEST_F(RecordInterface, NumbersStartAtOneAndFreedNumbersComeBack) {
    EXPECT_EQ(f_.currentRecordNumber, kNone);
    ASSERT_EQ(Add(10, "a"), IDX_OK);
    EXPECT_EQ(f_.currentRecordNumber, 1u);
    // IdxRecCount reports the count in recordPosition.
    ASSERT_EQ(IdxRecCount(&f_), IDX_OK);
    EXPECT_EQ(f_.recordPosition, 1u);
    ASSERT_EQ(IdxRecDelete(&f_, fields_), IDX_OK);
    EXPECT_EQ(f_.currentRecordNumber, kNone);
    EXPECT_EQ(IdxRecRead(&f_, fields_), IDX_ERR_NO_CURRENT);
    ASSERT_EQ(Add(20, "b"), IDX_OK);
    EXPECT_EQ(f_.currentRecordNumber, 1u);
    EXPECT_EQ(CurrentAmount(), 20);
    EXPECT_STREQ(name_, "b");
    EXPECT_EQ(Entries(kAmountKey), 1u);
    EXPECT_EQ(Entries(kNameKey), 1u);
}

// Every call that acts on the current record refuses when there is none. Step mode 5 is refused as
// a bad argument.
TEST_F(RecordInterface, NoCurrentRecordIsRefusedEverywhere) {
    EXPECT_EQ(IdxRecUpdate(&f_, fields_), IDX_ERR_NO_CURRENT);
    EXPECT_EQ(IdxRecDelete(&f_, fields_), IDX_ERR_NO_CURRENT);
    EXPECT_EQ(IdxRecLock(&f_), IDX_ERR_NO_CURRENT);
    EXPECT_EQ(IdxRecTestLock(&f_), IDX_ERR_NO_CURRENT);
    EXPECT_EQ(IdxRecReadFlag(&f_), IDX_ERR_NO_CURRENT);
    EXPECT_EQ(IdxRecStep(&f_, kAmountKey, 5), IDX_ERR_BAD_ARGUMENT);
}

// With the blob 300 bytes wide the record does not fit the 200-byte buffer. The add is refused, no
// amount key is left behind, and number 1, which it took, goes to the next add.
TEST_F(RecordInterface, TooLongForTheBufferGivesItsNumberBack) {
    fields_[2].width = 300;  // more than the 200-byte remembered buffer
    EXPECT_EQ(Add(1, "big"), IDX_ERR_BUFFER_TOO_SHORT);
    EXPECT_EQ(Entries(kAmountKey), 0u);
    fields_[2].width = 10;
    ASSERT_EQ(Add(2, "small"), IDX_OK);
    EXPECT_EQ(f_.currentRecordNumber, 1u) << "the number the refused add took is reused";
    // An update that would not fit changes nothing either.
    fields_[2].width = 300;
    Set(99, "other");
    EXPECT_EQ(IdxRecUpdate(&f_, fields_), IDX_ERR_BUFFER_TOO_SHORT);
    fields_[2].width = 10;
    EXPECT_EQ(CurrentAmount(), 2);
    EXPECT_STREQ(name_, "small");
    ASSERT_EQ(IdxRecSeek(&f_, kNameKey, "small", 0, 1), IDX_OK);
}

// The conflicting add is refused with NOT_FOUND, and both keys keep two entries, so the amount key
// it had stored was taken out again.
TEST_F(RecordInterface, UniqueFieldConflictsLeaveEverythingAsItWas) {
    ASSERT_EQ(Add(10, "alpha"), IDX_OK);
    ASSERT_EQ(Add(20, "beta"), IDX_OK);
    const std::uint32_t beta = f_.currentRecordNumber;
    // An add with a name in use: refused, its field keys removed again, its number free.
    EXPECT_EQ(Add(30, "alpha"), IDX_ERR_NOT_FOUND);
    EXPECT_EQ(Entries(kAmountKey), 2u);
    EXPECT_EQ(Entries(kNameKey), 2u);
    // An update of beta to alpha's name.
    f_.currentRecordNumber = beta;
    Set(25, "alpha");
    EXPECT_EQ(IdxRecUpdate(&f_, fields_), IDX_ERR_NOT_FOUND);
    EXPECT_EQ(CurrentAmount(), 20);
    EXPECT_STREQ(name_, "beta");
    ASSERT_EQ(IdxRecSeek(&f_, kNameKey, "beta", 0, 1), IDX_OK);
    EXPECT_EQ(f_.currentRecordNumber, beta);
    std::int32_t twenty = 20, twentyFive = 25;
    // Amount 20 is still keyed and 25 is not: the refused update stored no field key.
    EXPECT_EQ(IdxRecSeek(&f_, kAmountKey, &twenty, 3, 1), IDX_OK);
    EXPECT_EQ(IdxRecSeek(&f_, kAmountKey, &twentyFive, 3, 1), IDX_ERR_NOT_FOUND);
    EXPECT_EQ(Entries(kNameKey), 2u);
    // A good update moves the changed field keys only.
    ASSERT_EQ(IdxRecSeek(&f_, kNameKey, "beta", 0, 1), IDX_OK);
    Set(20, "gamma");
    ASSERT_EQ(IdxRecUpdate(&f_, fields_), IDX_OK);
    EXPECT_EQ(IdxRecSeek(&f_, kNameKey, "beta", 0, 1), IDX_ERR_NOT_FOUND);
    ASSERT_EQ(IdxRecSeek(&f_, kNameKey, "gamma", 0, 1), IDX_OK);
    EXPECT_EQ(CurrentAmount(), 20);
    EXPECT_EQ(Entries(kNameKey), 2u);
    EXPECT_EQ(Entries(kAmountKey), 2u);
}

// The lock is on the current record, number 2. Stepping to another record releases it, and
// lockedRecordNumber goes back to kNone.
TEST_F(RecordInterface, LockFollowsTheCurrentRecord) {
    ASSERT_EQ(Add(10, "a"), IDX_OK);
    ASSERT_EQ(Add(20, "b"), IDX_OK);
    EXPECT_EQ(IdxRecTestLock(&f_), IDX_ERR_NOT_LOCKED);
    ASSERT_EQ(IdxRecLock(&f_), IDX_OK);
    EXPECT_EQ(f_.lockedRecordNumber, 2u);
    EXPECT_EQ(IdxRecTestLock(&f_), IDX_ERR_LOCKED_BY_SELF);
    // Reading another record releases the lock first.
    ASSERT_EQ(IdxRecStep(&f_, kAmountKey, 3), IDX_OK);
    EXPECT_EQ(CurrentAmount(), 10);
    EXPECT_EQ(f_.lockedRecordNumber, kNone);
    ASSERT_EQ(IdxRecLock(&f_), IDX_OK);
    ASSERT_EQ(IdxRecUnlock(&f_), IDX_OK);
    EXPECT_EQ(IdxRecTestLock(&f_), IDX_ERR_NOT_LOCKED);
}

TEST_F(RecordInterface, FlagByteAndStepsTravelWithTheRecords) {
    for (std::int32_t a : {30, 10, 20}) {
        // The flag byte is set before each add, so each record stores its own amount as its flag.
        f_.recordFlag = static_cast<std::int8_t>(a);
        ASSERT_EQ(Add(a, ("n" + std::to_string(a)).c_str()), IDX_OK);
    }
    std::vector<std::int32_t> seen;
    // Mode 3 starts at the lowest amount and mode 1 steps to the next. Stepping past the last
    // record ends the loop and leaves no current record. Mode 4 then gives the highest, 30, and
    // mode 2 the one before, 20.
    for (IdxStatus st = IdxRecStep(&f_, kAmountKey, 3); st == IDX_OK; st = IdxRecStep(&f_, kAmountKey, 1)) {
        ASSERT_EQ(IdxRecReadFlag(&f_), IDX_OK);
        EXPECT_EQ(f_.recordFlag, CurrentAmount());
        seen.push_back(amount_);
    }
    EXPECT_EQ(seen, (std::vector<std::int32_t>{10, 20, 30}));
    EXPECT_EQ(f_.currentRecordNumber, kNone);
    ASSERT_EQ(IdxRecStep(&f_, kAmountKey, 4), IDX_OK);
    EXPECT_EQ(CurrentAmount(), 30);
    ASSERT_EQ(IdxRecStep(&f_, kAmountKey, 2), IDX_OK);
    EXPECT_EQ(CurrentAmount(), 20);
}

// Stored amounts 10, 20, 20, 30: where each seek mode lands.
struct SeekCase {
    const char* name;
    int mode;
    std::int32_t value;
    IdxStatus result;
    std::int32_t lands;  // amount of the record it makes current; -1 none
};

// Gives the seek cases the RecordInterface fixture and its four-field record.
class RecordSeek : public RecordInterface, public ::testing::WithParamInterface<SeekCase> {};

// The four records are added out of order, so a seek must follow the amount key, not the add
// order. Seeks use key type 3, the type kKeys gives kAmountKey.
TEST_P(RecordSeek, LandsWhereTheModeSays) {
    const SeekCase& c = GetParam();
    ASSERT_EQ(Add(20, "b"), IDX_OK);
    ASSERT_EQ(Add(30, "d"), IDX_OK);
    ASSERT_EQ(Add(10, "a"), IDX_OK);
    ASSERT_EQ(Add(20, "c"), IDX_OK);
    EXPECT_EQ(IdxRecSeek(&f_, kAmountKey, &c.value, 3, c.mode), c.result);
    if (c.lands < 0) {
        EXPECT_EQ(f_.currentRecordNumber, kNone);
    } else {
        EXPECT_EQ(CurrentAmount(), c.lands);
    }
}

// Examples: mode 2 with 20 passes both records of 20 and lands on 30. Mode 4 with 20 lands on 10,
// the record before the first one of 20 or more. Mode 4 with 99 finds nothing of 99 or more, so it
// lands on the last, 30.
const SeekCase kSeekCases[] = {
    {"EqualFound", 1, 20, 0, 20},
    {"EqualMissing", 1, 15, -1, -1},
    {"GreaterAfterABelowValue", 2, 10, 0, 20},
    {"GreaterSkipsEveryEqualRecord", 2, 20, 0, 30},
    {"GreaterBeyondTheLast", 2, 30, -1, -1},
    {"EqualOrGreaterBetweenValues", 3, 15, 2, 20},
    {"EqualOrGreaterEqual", 3, 20, 0, 20},
    {"EqualOrGreaterBeyondTheLast", 3, 31, -1, -1},
    {"BeforeEqualOrGreater", 4, 20, 0, 10},
    {"BeforeTheFirst", 4, 10, -1, -1},
    {"BeforeBeyondTheLast", 4, 99, 0, 30},
    {"EqualOrSmallerEqual", 5, 20, 0, 20},
    {"EqualOrSmallerBetween", 5, 25, 3, 20},
    {"EqualOrSmallerBelowEveryValue", 5, 5, -1, -1},
};

// Each instance is named after its case's name.
INSTANTIATE_TEST_SUITE_P(Modes, RecordSeek, ::testing::ValuesIn(kSeekCases),
                         [](const ::testing::TestParamInfo<SeekCase>& info) {
                             return std::string(info.param.name);
                         });

// The amount key was declared type 3, so a seek with type 7 is refused and clears the current
// record. 'S' is accepted for the name key even though it was declared with 0.
TEST_F(RecordInterface, SeekRefusesAKeyTypeThatIsNotTheFiles) {
    ASSERT_EQ(Add(10, "a"), IDX_OK);
    std::int32_t ten = 10;
    EXPECT_EQ(IdxRecSeek(&f_, kAmountKey, &ten, 7, 1), IDX_ERR_KEY_TYPE_MISMATCH);
    EXPECT_EQ(f_.currentRecordNumber, kNone);
    EXPECT_EQ(IdxRecSeek(&f_, kNameKey, "a", 'S', 1), IDX_OK) << "'S' stands for a text key";
}

// Two users of one shared file: a record one of them locked cannot be changed by the other.
TEST(RecordInterfaceShared, LocksGuardChangesOfOtherUsers) {
    // Two opens of one shared file, each with its own 200-byte buffer.
    idxtest::TempDir dir;
    const std::string path = dir.File("shared.tbx");
    std::vector<std::uint8_t> bufferA(200), bufferB(200);
    IdxFile a, b;
    treecheck::ZeroBlock(&a);
    treecheck::ZeroBlock(&b);
    ASSERT_EQ(IdxCreateWithBuffer(&a, path.c_str(), bufferA.data(), 200, 'S', 1, kKeys), IDX_OK);
    ASSERT_EQ(a.shareMode, 'S');
    ASSERT_EQ(IdxOpenWithBuffer(&b, path.c_str(), bufferB.data(), 200, 'S', 2, kKeys), IDX_OK);
    std::int32_t amount = 10;
    char name[32] = "first";
    IdxFieldDesc fields[] = {
        {'L', 3, 'D', 4, kAmountKey, &amount}, {'S', 0, 'U', 32, kNameKey, name}, {'E', 0, 0, 0, 0, nullptr}};
    ASSERT_EQ(IdxRecAdd(&a, fields), IDX_OK);
    ASSERT_EQ(IdxRecSeek(&b, kNameKey, "first", 0, 1), IDX_OK);
    // Even with no lock held by anyone, b cannot update without holding the lock itself.
    EXPECT_EQ(IdxRecUpdate(&b, fields), IDX_ERR_LOCK_NOT_HELD) << "a change on a shared open needs the lock";
    ASSERT_EQ(IdxRecLock(&a), IDX_OK);
    // The lambdas capture nothing, so each converts to the plain function pointer `call`.
    struct Case {
        const char* what;
        IdxStatus (*call)(IdxFile*, IdxFieldDesc*);
        IdxStatus expected;
    };
    const Case cases[] = {
        {"test lock", [](IdxFile* f, IdxFieldDesc*) { return IdxRecTestLock(f); }, IDX_ERR_LOCKED_BY_OTHER},
        {"lock", [](IdxFile* f, IdxFieldDesc*) { return IdxRecLock(f); }, IDX_ERR_LOCKED_BY_OTHER},
        {"update", [](IdxFile* f, IdxFieldDesc* d) { return IdxRecUpdate(f, d); }, IDX_ERR_LOCK_NOT_HELD},
        {"delete", [](IdxFile* f, IdxFieldDesc* d) { return IdxRecDelete(f, d); }, IDX_ERR_LOCK_NOT_HELD},
    };
    for (const Case& c : cases) {
        // The seek comes before each call so that every call finds the record current on b.
        ASSERT_EQ(IdxRecSeek(&b, kNameKey, "first", 0, 1), IDX_OK);
        EXPECT_EQ(c.call(&b, fields), c.expected) << c.what;
    }
    EXPECT_EQ(IdxRecTestLock(&a), IDX_ERR_LOCKED_BY_SELF);
    amount = 11;
    ASSERT_EQ(IdxRecUpdate(&a, fields), IDX_OK);
    ASSERT_EQ(IdxRecUnlock(&a), IDX_OK);
    // Once a has unlocked, b reads a's update and can lock and delete the record. After that a no
    // longer finds it.
    ASSERT_EQ(IdxRecSeek(&b, kNameKey, "first", 0, 1), IDX_OK);
    amount = 0;
    ASSERT_EQ(IdxRecRead(&b, fields), IDX_OK);
    EXPECT_EQ(amount, 11);
    ASSERT_EQ(IdxRecLock(&b), IDX_OK);
    ASSERT_EQ(IdxRecDelete(&b, fields), IDX_OK);
    EXPECT_EQ(IdxRecSeek(&a, kNameKey, "first", 0, 1), IDX_ERR_NOT_FOUND);
    EXPECT_EQ(IdxClose(&b), IDX_OK);
    EXPECT_EQ(IdxClose(&a), IDX_OK);
}

}  // namespace
