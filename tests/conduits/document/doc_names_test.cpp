// Names of documents: the handheld database name a second document of the same title gets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "doc_transfer.h"
#include "readable_test_name.h"

namespace {

struct UniqueNameCase {
    std::string name;
    std::string renamed;
};

class DocUniqueName : public ::testing::TestWithParam<UniqueNameCase> {};

TEST_P(DocUniqueName, TakesTheNextSuffixWithinThirtyOneCharacters) {
    const UniqueNameCase& c = GetParam();
    // Guard bytes behind the 32-byte name show any write past its room.
    char buffer[kDocMaxNameLength + 1 + 8];
    std::memset(buffer, '#', sizeof buffer);
    std::memcpy(buffer, c.name.c_str(), c.name.size() + 1);
    MakeUniqueDbName(buffer, kDocMaxNameLength);
    EXPECT_EQ(std::string(buffer), c.renamed);
    EXPECT_LE(std::strlen(buffer), static_cast<size_t>(kDocMaxNameLength));
    for (size_t i = kDocMaxNameLength + 1; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], '#') << i;
}

const std::string k31(31, 'n');
const std::string k29(29, 'n');

INSTANTIATE_TEST_SUITE_P(
    Rules, DocUniqueName,
    ::testing::Values(UniqueNameCase{"Report", "Report_1"}, UniqueNameCase{"Report_1", "Report_2"},
                      UniqueNameCase{"Report_9", "Report_10"}, UniqueNameCase{"Report_9999", "Report_0"},
                      UniqueNameCase{"Report_0", "Report_1"},
                      // A trailing '_' without digits goes; digits without '_' before them stay.
                      UniqueNameCase{"Report_", "Report_1"}, UniqueNameCase{"Report7", "Report7_1"},
                      UniqueNameCase{"2001", "2001_1"},
                      // The digits are read down to the second character at most.
                      UniqueNameCase{"_12", "_13"}, UniqueNameCase{"", "_1"},
                      // Cut so the suffix fits: a 31-character name keeps 29 characters.
                      UniqueNameCase{k31, k29 + "_1"},
                      UniqueNameCase{k29 + "_9", std::string(28, 'n') + "_10"},
                      UniqueNameCase{std::string(25, 'n') + "_999", std::string(25, 'n') + "_1000"},
                      UniqueNameCase{std::string(26, 'n') + "_999", std::string(26, 'n') + "_1000"},
                      UniqueNameCase{std::string(27, 'n') + "_999", std::string(26, 'n') + "_1000"}),
    [](const ::testing::TestParamInfo<UniqueNameCase>& info) {
        return "From" + testsupport::ReadableTestName(info.param.name);
    });

}  // namespace
