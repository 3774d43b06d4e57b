// The lookup families through the C interface: add, add a variant that differs only by case or
// blanks, walk, delete, walk, and what survives a close and reopen.
#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include "tbxdb2_fixture.h"

namespace tbxtest {
namespace {

struct LookupFamily {
    const char* name;
    std::function<std::int32_t(Library&, const char*)> add;
    std::function<void(Library&)> begin;
    std::function<std::int32_t(Library&, std::string&)> next;  // id, 0 at the end
    std::function<std::int32_t(Library&, std::int32_t)> remove;
    std::size_t width;     // longest text kept in the file
    const char* variant;   // a spelling of "Zephyr Item" the add's search finds, or nullptr
    std::size_t walkRoom;  // longest text the walk's buffer takes
};

// Calls the family's begin, then collects each text until get-next answers 0 or less; the guard
// stops after 1000 entries so a walk that never reaches its end value cannot hang the test.
std::vector<std::string> Walk(Library& tbx, const LookupFamily& family) {
    std::vector<std::string> texts;
    family.begin(tbx);
    std::string text;
    for (int guard = 0; guard < 1000; ++guard) {
        if (family.next(tbx, text) <= 0) break;
        texts.push_back(text);
    }
    return texts;
}

// Copies up to the terminator, so a buffer that an export filled to its last byte yields walkRoom
// characters, e.g. 31 for a 32-byte buffer.
std::string Read(const char* buffer) {
    return buffer;
}

// Each get-next buffer is one byte larger than that row's walkRoom (256 for 255, 32 for 31, 23 for
// 22), leaving room for the terminator.
const LookupFamily kFamilies[] = {
    {"Cities", [](Library& t, const char* s) { return t.TBXAddCity(s); },
     [](Library& t) { t.TBXBeginCityListIteration(); },
     [](Library& t, std::string& out) {
         char b[256];
         const auto id = t.TBXGetNextCity(b);
         if (id > 0) out = Read(b);
         return id;
     },
     [](Library& t, std::int32_t id) { return t.TBXDeleteCity(id); }, 255, "  zephyr ITEM ", 255},
    {"Reasons", [](Library& t, const char* s) { return t.TBXAddReason(s); },
     [](Library& t) { t.TBXBeginReasonIter(); },
     [](Library& t, std::string& out) {
         char b[32];
         const auto id = t.TBXGetNextReason(b);
         if (id > 0) out = Read(b);
         return id;
     },
     [](Library& t, std::int32_t id) { return t.TbxDeleteReason(id); }, 30, "  zephyr ITEM ", 31},
    {"Purposes", [](Library& t, const char* s) { return t.TBXAddPurpose(s); },
     [](Library& t) { t.TBXBeginPurposeIter(); },
     [](Library& t, std::string& out) {
         char b[32];
         const auto id = t.TBXGetNextPurpose(b);
         if (id > 0) out = Read(b);
         return id;
     },
     [](Library& t, std::int32_t id) { return t.TBXDeletePurpose(id); }, 30, "  zephyr ITEM ", 31},
    {"VehicleIds", [](Library& t, const char* s) { return t.TBXAddVehicId(s); },
     [](Library& t) { t.TBXBeginVehicIdListIter(); },
     [](Library& t, std::string& out) {
         char b[32];
         const auto id = t.TBXGetNextVehicId(b);
         if (id > 0) out = Read(b);
         return id;
     },
     [](Library& t, std::int32_t id) { return t.TbxDeleteVehicID(id); }, 30, "  zephyr ITEM ", 31},
    {"Currencies", [](Library& t, const char* s) { return t.TBXAddCurrency(s, "XC"); },
     [](Library& t) { t.TBXBeginCurrencyIter(); },
     [](Library& t, std::string& out) {
         // The currency walk fills name, code and rate, but only the name is compared, so only
         // name's size matters to walkRoom.
         char name[23], code[5], rate[14];
         const auto id = t.TBXGetNextCurrency(name, code, rate);
         if (id > 0) out = Read(name);
         return id;
     },
     [](Library& t, std::int32_t id) { return t.TBXDeleteCurrency(id); }, 22, "  zephyr ITEM ", 22},
    // Merchants ignore letter case, not blanks; the walk covers every class.
    {"Merchants", [](Library& t, const char* s) { return t.TBXAddMerchant(s, 0); },
     [](Library& t) { t.TBXBeginMerchantIter(); },
     [](Library& t, std::string& out) {
         // The merchant get-next answers -1 at the end and hands the id back through its pointer
         // argument.
         char b[32];
         std::int32_t id = 0;
         // Mapping -1 to 0 lets Walk stop on the same test, at 0 or less, as for the other
         // families.
         if (t.TBXGetNextMerchant(b, &id) == -1) return 0;
         out = Read(b);
         return id;
     },
     [](Library& t, std::int32_t id) { return t.TBXDeleteMerchant(id); }, 31, "ZEPHYR item", 31},
};

// TbxFileTest supplies the open tbx and Reopen; the parameter interface adds one LookupFamily row
// per instance.
class LookupFamilyTest : public TbxFileTest, public ::testing::WithParamInterface<LookupFamily> {};

TEST_P(LookupFamilyTest, AddFindWalkDeleteAndReopen) {
    const LookupFamily& family = GetParam();
    // Counting what is already there first keeps the later size checks right whatever entries the
    // data file starts with.
    const std::size_t before = Walk(tbx, family).size();
    const std::int32_t id = family.add(tbx, "Zephyr Item");
    ASSERT_GT(id, 0);
    if (family.variant) {
        // The variant must find the existing entry and return its id; adding a second entry would
        // make the count after reopen before + 3 instead of before + 2.
        EXPECT_EQ(family.add(tbx, family.variant), id);
    }
    // 300 characters are longer than every row's width and walkRoom, so both the walk's cut and
    // the stored cut are tested.
    const std::string longText(300, 'L');
    const std::int32_t longId = family.add(tbx, longText.c_str());
    ASSERT_GT(longId, 0);
    EXPECT_NE(longId, id);
    auto texts = Walk(tbx, family);
    // Before any reopen the walk yields walkRoom 'L's, e.g. 255 for Cities or 31 for Reasons,
    // exactly once.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), std::string(family.walkRoom, 'L')), 1)
        << "whole, as far as the walk's buffer goes, until the file is read again";
    // Reopening makes the next walk read the entries back from the file rather than from what the
    // add left behind.
    Reopen();
    texts = Walk(tbx, family);
    ASSERT_EQ(texts.size(), before + 2);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Zephyr Item"), 1);
    // After reading the file again the long text comes back as width 'L's, e.g. 30 for Reasons
    // while the walk's buffer could hold 31.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), std::string(family.width, 'L')), 1)
        << "cut to the stored width";
    EXPECT_EQ(family.remove(tbx, id), 1);
    // An id with no entry answers 0, not 1.
    EXPECT_EQ(family.remove(tbx, 999999), 0);
    Reopen();
    texts = Walk(tbx, family);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Zephyr Item"), 0);
    // Only the long entry of the two added remains after the delete and the reopen.
    EXPECT_EQ(texts.size(), before + 1);
}

INSTANTIATE_TEST_SUITE_P(Table, LookupFamilyTest, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<LookupFamily>& info) {
                             return std::string(info.param.name);
                         });

// The walk is moved to Alpha, so Beta is the entry it would hand out next; deleting Beta there
// must not stop or break the walk.
TEST_F(TbxFileTest, AWalkStandingOnADeletedEntryGoesOnWithTheNext) {
    const auto a = tbx.TBXAddReason("Alpha");
    const auto b = tbx.TBXAddReason("Beta");
    const auto c = tbx.TBXAddReason("Gamma");
    ASSERT_GT(a * b * c, 0);
    tbx.TBXBeginReasonIter();
    char text[32];
    std::vector<std::string> seen;
    std::int32_t id = tbx.TBXGetNextReason(text);
    while (id > 0 && std::string(text) != "Alpha") id = tbx.TBXGetNextReason(text);
    ASSERT_EQ(id, a);
    EXPECT_EQ(tbx.TbxDeleteReason(b), 1);  // the walk stands on Beta now
    ASSERT_GT(tbx.TBXGetNextReason(text), 0);
    EXPECT_STREQ(text, "Gamma");
}

// Adding the same name in other letter case returns the first id and, as the reread shows, leaves
// its type and flag as first stored.
TEST_F(TbxFileTest, PaymentMethodTypesMapBothWays) {
    const auto id = tbx.TBXAddPayMethod("Corporate Card", 2, 1);
    ASSERT_GT(id, 0);
    EXPECT_EQ(tbx.TBXAddPayMethod("corporate card", 5, 0), id);
    const auto other = tbx.TBXAddPayMethod("Voucher", 5, 0);
    Reopen();
    tbx.TBXBeginPayMethodIter();
    char name[65];
    unsigned char type = 0, flag = 0;
    std::map<std::string, std::pair<int, int>> seen;
    // Reads every payment method into the map by name, keeping its type and flag, until get-next
    // answers 0 or less.
    for (std::int32_t got; (got = tbx.TBXGetNextPayMethod(name, &type, &flag)) > 0;)
        seen[name] = {type, flag};
    EXPECT_EQ(seen["Corporate Card"], std::make_pair(2, 1));
    // Voucher was added with type 5 but is expected to read back as type 1.
    EXPECT_EQ(seen["Voucher"], std::make_pair(1, 0));
    EXPECT_EQ(tbx.TBXDeletePaymentMethod(other), 1);
    // The second delete finds nothing and answers 0.
    EXPECT_EQ(tbx.TBXDeletePaymentMethod(other), 0);
}

TEST_F(TbxFileTest, ExpenseTypesWalkAddAndUsedTypesStay) {
    const auto id = tbx.TBXAddExpType("Parking", 9);
    ASSERT_GT(id, 0);
    tbx.TBXBeginExpTypeIter();
    char name[16];
    std::int32_t typeId = 0;
    bool found = false;
    // Get-next answers the entry's type, 255 at the end and a negative value on failure; either
    // one ends the loop, and the id comes back through typeId.
    for (std::int32_t type; (type = tbx.TBXGetNextExpType(name, &typeId)) != 255 && type >= 0;) {
        if (typeId == id) found = type == 9 && std::string(name) == "Parking";
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(tbx.TBXDeleteExpType(id), 0);  // always 0
    Reopen();
    tbx.TBXBeginExpTypeIter();
    found = false;
    // After the reopen the added type is expected to be absent.
    for (std::int32_t type; (type = tbx.TBXGetNextExpType(name, &typeId)) != 255 && type >= 0;)
        found |= typeId == id;
    EXPECT_FALSE(found);
}

}  // namespace
}  // namespace tbxtest
