/*
 * Checks a QIF text line by line against the few forms the finance conduit writes, and fills a
 * QifFile with the accounts and items it reads. A small state machine goes from an "!Account"
 * block to its "^", then to the matching "!Type:" line, then to items, each closed by "^". Each
 * field is checked by one of four helpers: printable text, amounts, calendar dates and
 * category/class. The result is empty on success; otherwise it is a single message, usually "line
 * N: why", and reading stops at the first fault.
 */
#include "strict_qif.h"

#include <regex>
#include <set>

namespace fintest {
namespace {

// The only account types allowed on a T line; any other value is refused, and the "!Type:" line
// must repeat the chosen one.
const std::set<std::string> kTypes = {"Bank", "Cash", "CCard", "Oth A", "Oth L"};

// Refuses any byte below 0x20 or DEL, so a CR or LF left inside a value counts as a fault, not as
// a line break.
bool Printable(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

// Accepts "-1,234.50", "1234" and "0.5", but refuses "01", ".50" (no whole part), "1,23" (a group
// must have three digits) and "1.2.3".
bool IsAmount(const std::string& text) {
    static const std::regex amount(R"(-?(0|[1-9][0-9]{0,2}(,[0-9]{3})*|[1-9][0-9]*)(\.[0-9]{1,2})?)");
    return std::regex_match(text, amount);
}

// A day of the calendar in one of the forms the conduit writes: year/month/day with a four-digit
// year first, else month/day/year or day/month/year (two or four year digits). A text in another
// form (a locale's own short date) is taken as it is.
bool IsDate(const std::string& text) {
    // One to four digits in each part; which part is the year is decided below.
    static const std::regex form(R"(([0-9]{1,4})/([0-9]{1,2})/([0-9]{1,4}))");
    std::smatch m;
    // A text with no slash form still passes if it holds any digit, so a locale's own short date
    // is accepted; a text with no digit at all is refused.
    if (!std::regex_match(text, m, form)) return text.find_first_of("0123456789") != std::string::npos;
    auto real = [](int year, int month, int day) {
        // February gets 29 here, and the leap-year check below refuses the 29th in other years.
        static constexpr int kDaysIn[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        if (month < 1 || month > 12 || day < 1 || day > kDaysIn[month - 1]) return false;
        // A year under 100 is taken as two digits: every fourth one is leap, so "2/29/00" passes.
        const bool leap = year < 100 ? year % 4 == 0 : (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return month != 2 || day < 29 || leap;
    };
    const int a = std::stoi(m[1]), b = std::stoi(m[2]), c = std::stoi(m[3]);
    // With a four-digit first part the order is year/month/day; otherwise month/day/year is tried,
    // then day/month/year. For example, "13/02/2000" fails as month 13 and passes as 13 February.
    if (m[1].length() == 4) return real(a, b, c);
    return real(c, a, b) || real(c, b, a);
}

// find and rfind agree only when there is no "/" or exactly one, so "Food/Home" passes and "a/b/c"
// is refused.
bool IsCategory(const std::string& text) {
    // category[/class]: one "/" at most; a transfer is "[account]".
    return text.find('/') == text.rfind('/');
}

}  // namespace

// Returns an empty string on success and a fault message otherwise; in every case out is first
// reset, so an earlier result never leaks into a later call.
std::string ReadStrictQif(const std::string& text, QifFile& out) {
    out = {};
    enum class State { kStart, kAccount, kAccountDone, kTransactions } state = State::kStart;
    QifAccount account;
    QifTransaction item;
    bool inItem = false;
    std::size_t lineNumber = 0;
    std::size_t at = 0;
    auto fail = [&](const std::string& why) { return "line " + std::to_string(lineNumber) + ": " + why; };
    while (at < text.size()) {
        ++lineNumber;
        const std::size_t end = text.find("\r\n", at);
        // The last line also needs its CR LF, and a bare LF anywhere fails here.
        if (end == std::string::npos) return fail("no CR LF at the end");
        const std::string line = text.substr(at, end - at);
        at = end + 2;
        if (line.empty()) return fail("empty line");
        if (!Printable(line)) return fail("control character");
        const char letter = line[0];
        const std::string value = line.substr(1);
        if (line == "!Account") {
            if (inItem) return fail("!Account inside an item");
            if (state == State::kAccount) return fail("!Account inside an account");
            // A new "!Account" stores the account before it, even one that had no items.
            if (state != State::kStart) out.accounts.push_back(account);
            account = {};
            state = State::kAccount;
            continue;
        }
        if (letter == '!') {
            // A type line is allowed only after an account's "^", and only if it names that
            // account's own type.
            if (state != State::kAccountDone || value != "Type:" + account.type)
                return fail("unexpected " + line);
            state = State::kTransactions;
            continue;
        }
        if (state == State::kAccount) {
            switch (letter) {
                case 'N':
                    account.name = value;
                    break;
                case 'D':
                    account.description = value;
                    break;
                case 'T':
                    if (!kTypes.count(value)) return fail("bad account type " + value);
                    account.type = value;
                    break;
                case 'L':
                    if (!IsAmount(value)) return fail("bad credit limit " + value);
                    account.limit = value;
                    break;
                case '$':
                    if (!IsAmount(value)) return fail("bad balance " + value);
                    account.balance = value;
                    break;
                case '^':
                    // The first "^" closes the account; any later field seen in the kAccountDone
                    // state fails as an item outside a type section.
                    if (account.name.empty() || account.type.empty()) return fail("account without N or T");
                    state = State::kAccountDone;
                    break;
                default:
                    return fail("field not allowed in an account: " + line);
            }
            continue;
        }
        // Setting inItem here marks any field, even one refused below, as the start of an open
        // item.
        if (state != State::kTransactions) return fail("item outside a !Type section: " + line);
        inItem = true;
        switch (letter) {
            case 'D':
                // Refuses a second D line in the same item as well as a bad date.
                if (!IsDate(value) || !item.date.empty()) return fail("bad or second date " + value);
                item.date = value;
                break;
            case 'T':
                if (!IsAmount(value) || !item.amount.empty()) return fail("bad or second amount " + value);
                item.amount = value;
                break;
            case 'C':
                if (value != "X" && value != "*") return fail("bad cleared status " + value);
                item.cleared = value;
                break;
            case 'N':
                item.number = value;
                break;
            case 'P':
                item.payee = value;
                break;
            case 'M':
                item.memo = value;
                break;
            case 'L':
                if (!IsCategory(value) || !item.category.empty())
                    return fail("bad or second category " + value);
                item.category = value.empty() ? "/" : value;
                break;
            case 'S':
                if (!IsCategory(value)) return fail("bad split category " + value);
                // A new split is refused while the split before it still has no "$" amount.
                if (!item.splits.empty() && item.splits.back().amount.empty())
                    return fail("split without amount");
                item.splits.push_back({value, "", ""});
                break;
            case 'E':
                if (item.splits.empty()) return fail("split memo without split");
                item.splits.back().memo = value;
                break;
            case '$':
                // Each split takes at most one amount, and only after its S line.
                if (item.splits.empty() || !item.splits.back().amount.empty() || !IsAmount(value))
                    return fail("bad split amount " + value);
                item.splits.back().amount = value;
                break;
            case '^':
                // An item needs a date and an amount; its last split must also have an amount.
                if (item.date.empty() || item.amount.empty()) return fail("item without D or T");
                if (!item.splits.empty() && item.splits.back().amount.empty())
                    return fail("split without amount");
                if (item.category == "/") item.category.clear();
                account.transactions.push_back(item);
                item = {};
                inItem = false;
                break;
            default:
                return fail("field not allowed in a transaction: " + line);
        }
    }
    // The text may not end inside an item or an account block. A finished account is stored here,
    // and so is a finished transaction section.
    if (inItem) return "the last item has no ^";
    if (state == State::kAccount) return "the last account has no ^";
    if (state != State::kStart) out.accounts.push_back(account);
    return {};
}

}  // namespace fintest
