// A strict reader of the QIF files the finance conduit writes: every line must be one the
// format allows, in a place the format allows it, so a forged line, a stray field or a broken
// item is caught. It also gives back what it read, for checks of the content.
#pragma once
#include <string>
#include <vector>

namespace fintest {

struct QifSplit {
    std::string category, memo, amount;
};

struct QifTransaction {
    std::string date, amount, cleared, number, payee, memo, category;
    std::vector<QifSplit> splits;
};

struct QifAccount {
    std::string name, description, type, limit, balance;
    std::vector<QifTransaction> transactions;
};

struct QifFile {
    std::vector<QifAccount> accounts;
};

// Reads `text` (lines ended by CR LF). Empty result = accepted; otherwise "line N: why".
std::string ReadStrictQif(const std::string& text, QifFile& out);

}  // namespace fintest
