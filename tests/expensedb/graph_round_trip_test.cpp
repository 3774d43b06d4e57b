// The whole record graph survives a close and a reopen: every stored value of folders, envelope
// links, envelopes, transactions and itemized lines, and the order of every list they sit in.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "db_acct.h"
#include "db_bill_to.h"
#include "db_cat.h"
#include "db_city.h"
#include "db_database.h"
#include "db_env_link.h"
#include "db_envelope.h"
#include "db_file_prefs.h"
#include "db_folder.h"
#include "db_guest.h"
#include "db_itemized_trans.h"
#include "db_tag_data.h"
#include "db_trans.h"
#include "graph_fixture.h"

namespace {

using dbtest::GraphFile;
using dbtest::MarchDay;
using dbtest::Raised;

// One transaction of the graph: where it goes and the values that make it recognisable. Every
// other member is derived from `seed`, so that no two transactions hold the same value anywhere.
struct TransRow {
    // Rows sharing a folder and envelope name share one envelope: the first such row creates it,
    // and later rows find it through file.Link.
    const char* folder;
    const char* envelope;
    // Day of the transaction's date, read back as GetDate().Get().day; Berlin's rows give 12, 3,
    // 12.
    int day;
    // Passed to FillTrans and used in guest and line texts; the six rows use seeds 1 to 6, one
    // each.
    int seed;
    int lines;  // itemized lines (the transaction is then itemized)
};

// Two transactions of one date in one envelope (order by record id), a date out of order, lines.
const TransRow kRows[] = {
    {"Travel", "Berlin", 12, 1, 0}, {"Travel", "Berlin", 3, 2, 2}, {"Travel", "Berlin", 12, 3, 0},
    {"Travel", "Paris", 7, 4, 1},   {"Admin", "Office", 1, 5, 3},  {"Admin", "Office", 30, 6, 0},
};

// Pads "what-seed-" with letters picked by the current length mod 26, up to width - 1 characters.
// Example: Text(1, "f", 6) starts as "f-1-" (4 characters), then adds 'a' + 4 = 'e' to give
// "f-1-e".
std::string Text(int seed, const char* what, int width) {
    std::string text = std::string(what) + "-" + std::to_string(seed) + "-";
    while (static_cast<int>(text.size()) < width - 1) text += static_cast<char>('a' + text.size() % 26);
    return text;  // exactly width - 1 characters: the longest a field holds
}

// Each setter gets a value derived from seed, so any field that is swapped, dropped or truncated
// on reload changes the description. For seed 2: amount 20.5, exchange rate 1.25, mileage rate
// 2.5, extra numbers 6 and -8, charge kind 3.
void FillTrans(CDbTrans* t, int seed) {
    t->SetFreeText5(Text(seed, "f", 6).c_str());
    t->SetMerchant(Text(seed, "merchant", 32).c_str());
    t->SetFreeText99(Text(seed, "note", 100).c_str());
    t->SetFreeText31A(Text(seed, "a", 32).c_str());
    t->SetFreeText31B(Text(seed, "b", 32).c_str());
    t->SetFreeText31C(Text(seed, "c", 32).c_str());
    t->SetFreeText45A(Text(seed, "d", 46).c_str());
    t->SetFreeText45B(Text(seed, "e", 46).c_str());
    t->SetFreeText25A(Text(seed, "g", 26).c_str());
    t->SetFreeText25B(Text(seed, "h", 26).c_str());
    t->SetFreeText50(Text(seed, "i", 51).c_str());
    // Short codes such as "E4", beside the padded texts.
    t->SetCurrencyCode(("E" + std::to_string(seed)).c_str());
    t->SetCurrencyName(("Euro " + std::to_string(seed)).c_str());
    t->SetAmount(10.25 * seed);
    t->SetExchangeRate(1.0 + seed / 8.0);
    t->SetExtraValue(seed * 2.5);
    t->SetMileageRate(0.5 + seed);
    t->SetExtraNumber1(seed * 3.0);
    t->SetExtraNumber2(-seed * 4.0);
    t->SetChargeKind(static_cast<BYTE>(seed + 1));
    // Seed 6 gives 0x060C1218, which still fits in 32 bits.
    t->SetExtraBits(0x01020304u * static_cast<unsigned>(seed));
    t->SetExtraFlag(seed * 7u);
    t->SetExtraFlagByte(static_cast<BYTE>(seed * 9));
    t->SetExtraLong1(seed * 11u);
    t->SetExtraLong2(seed * 13u);
    t->SetModifiedTime(1700000000u + seed);
}

// Text of the values held by CDbBaseTrans, so transactions and itemized lines are described the
// same way. Guests appear in list order, so a change in their order also changes the text.
std::string DescribeBase(const CDbBaseTrans* t) {
    std::ostringstream out;
    // Only day and month of the date are printed.
    out << t->GetDate().Get().day << "/" << int(t->GetDate().Get().month)
        << " type=" << t->GetExpenseType(FALSE)->GetName() << " bill=" << t->GetBillToName(FALSE)
        << " amount=" << t->GetAmount().GetValue() << " x=" << t->GetExtraValue()
        << " mile=" << t->GetMileageRate() << " n=" << t->GetExtraNumber1() << "," << t->GetExtraNumber2()
        << " kind=" << int(t->GetChargeKind()) << " texts=" << t->GetFreeText99() << "|"
        << t->GetFreeText31A() << "|" << t->GetFreeText31B() << "|" << t->GetFreeText31C() << "|"
        << t->GetFreeText45A() << "|" << t->GetFreeText45B() << " guests=";
    for (POSITION pos = t->GetGuests()->GetHeadPosition(); pos != nullptr;)
        out << static_cast<CDbGuest*>(t->GetGuests()->GetNext(pos))->GetName() << ";";
    return out.str();
}

// Adds the transaction-only values, then one line per itemized line in list order. Each line shows
// its record id, line number and the record id of its parent, so the parent link and the line
// order are compared too.
std::string Describe(const CDbTrans* t) {
    // Buffer size taken from CTransactionID::kTextSize, which Format writes into.
    char id[CTransactionID::kTextSize];
    t->GetTransactionId().Format(id);
    std::ostringstream out;
    out << "trans #" << t->GetRecordId() << " " << DescribeBase(t)
        << " env=" << t->GetEnvelope(FALSE)->GetName()
        << " pay=" << (t->GetPayMethod(TRUE) != nullptr ? t->GetPayMethod(TRUE)->GetName().GetString() : "-")
        << " city=" << (t->GetCity() != nullptr ? t->GetCity()->GetName().GetString() : "-")
        << " rate=" << t->GetExchangeRate() << " id=" << id << " cur=" << t->GetCurrencyLabel()
        << " merchant=" << t->GetMerchant() << " f5=" << t->GetFreeText5() << " f50=" << t->GetFreeText50()
        << " f25=" << t->GetFreeText25A() << "|" << t->GetFreeText25B() << " bits=" << t->GetExtraBits()
        << " flag=" << t->GetExtraFlag() << "," << int(t->GetExtraFlagByte())
        << " long=" << t->GetExtraLong1() << "," << t->GetExtraLong2() << " time=" << t->GetModifiedTime()
        << " itemized=" << t->IsItemized();
    // GetItemizedLines(FALSE) is called on each step; pos walks the list from its head.
    for (POSITION pos = t->GetItemizedLines(FALSE)->GetHeadPosition(); pos != nullptr;) {
        auto* line = static_cast<CDbItemizedTrans*>(t->GetItemizedLines(FALSE)->GetNext(pos));
        out << "\n  line #" << line->GetRecordId() << " no=" << line->GetLineNumber() << " parent#"
            << line->GetParent(FALSE)->GetRecordId() << " " << DescribeBase(line);
    }
    return out.str();
}

// Describes the envelope's own values, tags, user tag and allocation count, then each of its
// transactions in list order.
std::string Describe(CDbBaseEnv* e) {
    char id[CTransactionID::kTextSize];
    e->GetEnvelopeId().Format(id);
    std::ostringstream out;
    // Dates print only their day; bill shows the bill-to's full name, or "-" when there is none.
    out << "envelope #" << e->GetRecordId() << " " << e->GetName() << " status=" << int(e->GetStatus())
        << " dates=" << int(e->GetFirstDate().Get().day) << "," << int(e->GetSecondDate().Get().day) << ","
        << int(e->GetThirdDate().Get().day)
        << " bill=" << (e->GetBillTo() ? e->GetBillTo()->GetFullName(FALSE).GetString() : "-")
        << " extra=" << e->GetExtraText() << "|" << e->GetExtraCode() << "|"
        << e->GetStoredAmount().GetValue() << "|" << e->GetExtraWord(1) << "," << e->GetExtraWord(2) << ","
        << e->GetExtraWord(3) << "," << e->GetExtraWord(4) << "," << int(e->GetExtraByte()) << " id=" << id
        << " time=" << e->GetModifiedTime() << " tags=" << e->GetTagText(kEnvTagText387) << ","
        << e->GetFlagTag(kEnvTagFlag38c) << "," << e->GetTagText(kEnvTagText3a2)
        << " user=" << e->GetUserTag(0x385) << " allocations=" << e->GetAllocations()->GetCount();
    for (POSITION pos = e->GetTransactions()->GetHeadPosition(); pos != nullptr;)
        out << "\n " << Describe(static_cast<CDbTrans*>(e->GetTransactions()->GetNext(pos)));
    return out.str();
}

// One string for the whole file: preferences, each folder in list order with its links and their
// envelopes, then the record ids of the database-wide transaction list. The test compares this
// string before and after a reopen, so any lost value or any changed order fails.
std::string DescribeFile(GraphFile& file) {
    std::ostringstream out;
    CDbFilePrefs* prefs = file.Prefs();
    // The default currency appears only as whether one is set, not as its value.
    out << "prefs #" << prefs->GetRecordId() << " current=" << prefs->GetCurrentFolder(FALSE)->GetName()
        << " serial=" << prefs->GetTransactionSerial() << " carried=" << prefs->GetTextField(3) << ","
        << prefs->GetWordField(4) << "," << prefs->GetAmountField(13) << "," << prefs->GetWordField(26)
        << " currency=" << (prefs->GetDefaultCurrency(TRUE) != nullptr) << "\n";
    CDbObjectList* folders = file.Db()->GetFolderList();
    for (POSITION pos = folders->GetHeadPosition(); pos != nullptr;) {
        auto* folder = static_cast<CDbFolder*>(folders->GetNext(pos));
        // A folder's current envelope is shown by the name of the envelope behind the link, or
        // "-".
        out << "folder #" << folder->GetRecordId() << " " << folder->GetName() << " current="
            << (folder->GetCurrentEnvelope(TRUE)
                    ? folder->GetCurrentEnvelope(TRUE)->GetEnvelope(FALSE)->GetName().GetString()
                    : "-")
            << " linked="
            << (folder->GetLinkedFolder() ? folder->GetLinkedFolder()->GetName().GetString() : "-")
            << " dates=" << int(folder->GetFolderDate1().Get().day) << ","
            << int(folder->GetFolderDate2().Get().day) << "\n";
        for (POSITION lp = folder->GetEnvelopeList()->GetHeadPosition(); lp != nullptr;) {
            auto* link = static_cast<CDbEnv*>(folder->GetEnvelopeList()->GetNext(lp));
            out << " link #" << link->GetRecordId() << " order=" << link->GetOrder() << " "
                << Describe(link->GetEnvelope(FALSE)) << "\n";
        }
    }
    // Record ids only: this line checks the order of the database-wide list, not the values again.
    CDbObjectList* all = file.Db()->GetTransList();
    out << "Trans List:";
    for (POSITION pos = all->GetHeadPosition(); pos != nullptr;)
        out << " #" << all->GetNext(pos)->GetRecordId();
    return out.str();
}

// Builds a graph whose stored values differ everywhere, then compares the full description before
// and after a reopen.
TEST(GraphRoundTrip, EveryValueAndEveryListOrderSurvivesReopen) {
    GraphFile file;
    file.Create();
    CDbCat* meals = file.AddCategory("Meals", 101);
    CDbCat* split = file.AddCategory("Itemized", 112);
    CDbBillTo* client = file.AddBillTo("Acme");
    // project is made with client as its second argument. Envelopes and lines bill to project;
    // even-seed transactions bill to client.
    CDbBillTo* project = file.AddBillTo("Bridge", client);

    // Payment method and city are stored on their own and shared by all six transactions.
    auto* account = new CDbAcct(file.Db()->GetDataFile());
    account->SetName("Card");
    account->Store();
    auto* city = new CDbCityCl(file.Db()->GetDataFile());
    city->SetName("Lyon");
    city->Store();

    // Folders: "Travel" links to "Admin" and carries its dates; created in reverse name order.
    CDbFolder* travel = file.AddFolder("Travel");
    // Created after Travel; the spot check at the end expects Admin first in the folder list.
    CDbFolder* admin = file.AddFolder("Admin");
    travel->SetLinkedFolder(admin);
    travel->SetFolderDate1(MarchDay(2));
    travel->SetFolderDate2(MarchDay(9));
    travel->Update();

    // Counts envelopes, not rows: Berlin, Paris and Office get 1, 2 and 3, kept apart from
    // row.seed.
    int seed = 0;
    for (const TransRow& row : kRows) {
        // Returns nullptr until this folder and envelope pair has been added.
        CDbEnv* link = file.Link(row.folder, row.envelope);
        if (link == nullptr) {
            link = file.AddEnvelope(file.Folder(row.folder), row.envelope);
            CDbBaseEnv* e = link->GetEnvelope(FALSE);
            ++seed;
            e->SetStatus(static_cast<BYTE>(seed));
            e->SetFirstDate(MarchDay(seed));
            e->SetSecondDate(MarchDay(seed + 1));
            e->SetThirdDate(MarchDay(seed + 2));
            e->SetBillTo(project);
            e->SetExtraText(Text(seed, "extra", 61).c_str());
            e->SetExtraCode(Text(seed, "k", 12).c_str());
            e->SetStoredAmount(seed * 100.5);
            for (int w = 1; w <= 4; ++w) e->SetExtraWord(w, 1000u * seed + w);
            e->SetExtraByte(static_cast<BYTE>(seed + 40));
            // The tag setters run after this Store, and no store follows them in this loop.
            link->Store();
            e->SetTagText(kEnvTagText387, Text(seed, "tag", 32).c_str());
            e->SetFlagTag(kEnvTagFlag38c, seed % 2);
            e->SetTagText(kEnvTagText3a2, "memo");
            e->SetUserTag(0x385, Text(seed, "user", 40).c_str());
        }
        // Rows with lines take the "Itemized" type, the others "Meals". Amount 0 is replaced by
        // FillTrans.
        CDbTrans* t = file.AddTrans(link, row.lines > 0 ? split : meals, row.day, 0);
        FillTrans(t, row.seed);
        t->SetPayMethod(account);
        t->SetCity(city);
        // Seeds 2, 4 and 6 bill to client; the others keep whatever AddTrans set.
        if (row.seed % 2 == 0) t->SetBillTo(client);
        // One guest per transaction, owned by it and named from its seed.
        auto* guest = new CDbGuest(file.Db()->GetDataFile());
        guest->SetName(Text(row.seed, "guest", 20).c_str());
        guest->SetOwner(t, 0);
        t->GetGuests()->AddSorted(guest);
        t->SetItemized(row.lines > 0);
        link->GetEnvelope(FALSE)->GetTransactions()->AddTransaction(t);
        // Lines get amounts 1.5, 3.0, 4.5 in creation order and line numbers counting down. For 3
        // lines the numbers are 3, 2, 1.
        for (int n = 0; n < row.lines; ++n) {
            CDbItemizedTrans* line = file.AddLine(t, meals, 1.5 * (n + 1));
            line->SetLineNumber(static_cast<WORD>(row.lines - n));  // stored out of creation order
            line->SetFreeText99(Text(row.seed * 10 + n, "line", 100).c_str());
            line->SetFreeText45B(Text(row.seed * 10 + n, "lb", 46).c_str());
            line->SetMileageRate(0.25 * n);
            line->SetChargeKind(static_cast<BYTE>(n + 3));
            line->SetBillTo(project);
            line->SaveAll();
        }
    }
    // One folder's current envelope; the preferences' current folder and carried fields.
    travel->SetCurrentEnvelope(file.Link("Travel", "Paris"));
    travel->Update();
    file.Prefs()->SetCurrentFolder(admin);
    // 80 characters, filling text field 3.
    file.Prefs()->SetTextField(3, Text(1, "prefs", 81).c_str());
    file.Prefs()->SetWordField(4, 4321);
    file.Prefs()->SetAmountField(13, 77.5);
    file.Prefs()->Store();

    // In memory the lines were renumbered after they were linked: order them as the file will.
    for (POSITION pos = file.Db()->GetTransList()->GetHeadPosition(); pos != nullptr;) {
        auto* t = static_cast<CDbTrans*>(file.Db()->GetTransList()->GetNext(pos));
        t->GetItemizedLines(FALSE)->Sort();
    }
    // Taken after the sort above so that line order matches what loading gives.
    const std::string before = DescribeFile(file);
    ASSERT_EQ(file.Reopen(), Raised{});
    const std::string after = DescribeFile(file);
    EXPECT_EQ(after, before);

    // Spot checks that the description itself can fail: list orders and the tail of the lines.
    EXPECT_EQ(static_cast<CDbFolder*>(file.Db()->GetFolderList()->GetHead())->GetName(), "Admin");
    CDbBaseEnv* berlin = file.Link("Travel", "Berlin")->GetEnvelope(FALSE);
    // Berlin holds the rows with days 12, 3 and 12.
    ASSERT_EQ(berlin->GetTransactionCount(), 3);
    auto* first = static_cast<CDbTrans*>(berlin->GetTransactions()->GetHead());
    // The day-3 row (seed 2) sorts ahead of both day-12 rows.
    EXPECT_EQ(first->GetDate().Get().day, 3);
    // The day-3 row was made with 2 lines, numbered 2 then 1.
    EXPECT_EQ(first->GetItemizedLines(FALSE)->GetCount(), 2);
    // Line number 1 leads once lines are in number order.
    EXPECT_EQ(static_cast<CDbItemizedTrans*>(first->GetItemizedLines(FALSE)->GetHead())->GetLineNumber(), 1);
}

}  // namespace
