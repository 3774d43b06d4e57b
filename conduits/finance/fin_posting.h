// What the finance conduit exchanges with the posting library: the error texts, the extraction
// templates and the posting text record, lines of "key=value<*>".
#pragma once
#include <cstdint>
#include <string>

#include "fin_record.h"
#include "posting_api.h"

namespace finance {

// The text of a posting library result (0..13); "Unknown Mervane error" for any other number.
const char* PostingErrorText(long error);

// The templates the downloads read the extracted texts with.
const PostShimTemplates& ExtractionTemplates();

// The start of every record of an account: "[Header]<*>\nNumTx=1<*>\n[Item0]<*>\nDataType=TX<*>\n"
// and "AcctName=<name><*>\n".
std::string PostingHeader(const std::string& accountName);

// Size bounds of one record and of its split lines (the record is built within 2048 bytes, its
// split lines within 1024).
constexpr std::size_t kPostingRecordRoom = 2048;
constexpr std::size_t kPostingSplitRoom = 1024;

// The check value the posting library gives a journal record (PostShimJournalChecks) of the
// record `text` as posted.
std::uint32_t PostingRecordCheck(const std::string& text);

enum class PostingBuild { kReady, kNotPosted, kTooLong };

// The record of one transaction after `header`, with its date in `dateOrder`. kNotPosted for a
// transaction of kind 3 (neither deposit nor payment), kTooLong when it does not fit the bounds.
PostingBuild BuildPostingRecord(const std::string& header, const FinanceRecord& record, int dateOrder,
                                std::string& out);

}  // namespace finance
