// Records of the handheld finance databases.
//
// Transaction record ("MervaneTransactions"; its category is the account's index):
//
// | offset | width | meaning                                                                  |
// |--------|-------|--------------------------------------------------------------------------|
// | 0      | 2     | date, handheld date word (high byte first)                               |
// | 2      | 4     | handheld value, carried along                                            |
// | 6      | 1     | flags: 0x01 cleared, 0x08 not yet uploaded, bits 4-5 kind (1 deposit,     |
// |        |       | 0 and 2 payment, 3 neither: not posted)                                  |
// | 7      | 1     | not used                                                                 |
// | 8      | ...   | eight zero-terminated texts: amount, payee, number, memo, category,      |
// |        |       | class, split categories, split amounts                                   |
//
// The split texts hold one entry per split, each ended by a CR (a last entry without CR counts).
//
// Category record ("MervaneCategories"; category 1 for a category, 2 for a class):
//
// | offset | width | meaning                                                                  |
// |--------|-------|--------------------------------------------------------------------------|
// | 0      | 1     | flags: 0x01 expense, 0x02 income, 0x04 subcategory (one ":" in the name)   |
// | 1      | ...   | the name (at most 67 characters) and its zero                            |
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "win_types.h"

namespace finance {

constexpr std::size_t kRecordBufferSize = 2000;
constexpr std::size_t kRecordTextsAt = 8;
constexpr BYTE kFlagCleared = 0x01;
constexpr BYTE kFlagNotUploaded = 0x08;
constexpr int kMaxSplits = 20;

enum TransactionKind { kPayment = 0, kDeposit = 1, kPayment2 = 2, kNotPosted = 3 };

struct FinanceRecord {
    BYTE date[2] = {};
    BYTE handheldValue[4] = {};
    BYTE flags = 0;
    std::string amount, payee, number, memo, category, klass, splitCategories, splitAmounts;

    int Kind() const { return (flags >> 4) & 3; }
    bool IsPayment() const { return Kind() == kPayment || Kind() == kPayment2; }
    bool HasSplits() const { return !splitCategories.empty() && !splitAmounts.empty(); }
};

// Unpacks `size` bytes of a transaction record. FALSE when the record is shorter than its fixed
// part or one of its eight texts has no zero inside the record.
bool UnpackFinanceRecord(const BYTE* record, std::size_t size, FinanceRecord& out);

// The record image of `record` (the inverse of UnpackFinanceRecord).
std::vector<BYTE> PackFinanceRecord(const FinanceRecord& record);

// The entries of a split text (CR-ended; a last entry without CR counts; an empty text has none).
std::vector<std::string> SplitEntries(const std::string& text);

}  // namespace finance
