// Paths shortened in the middle for a one-line text: both ends stay in view, nothing is cut when
// the path fits, and a UTF-8 character is never split.
#include <gtest/gtest.h>

#include "path_ellipsis.h"
#include "readable_test_name.h"

namespace {

// Every byte but a UTF-8 continuation byte is one character of width 1.
int CharacterCount(const std::string& text) {
    int n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

struct ShortenCase {
    const char* name;
    const char* path;
    int width;
    const char* shown;
};

class ShortenPathTest : public ::testing::TestWithParam<ShortenCase> {};

TEST_P(ShortenPathTest, ShowsBothEnds) {
    const ShortenCase& c = GetParam();
    const std::string shown = hhs::dialog::ShortenPathInMiddle(c.path, c.width, CharacterCount);
    EXPECT_EQ(shown, c.shown);
    EXPECT_LE(CharacterCount(shown), std::max(c.width, 3));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ShortenPathTest,
    ::testing::Values(
        ShortenCase{"FitsUnchanged", "/home/ann/Scribbet!/Incoming", 28, "/home/ann/Scribbet!/Incoming"},
        ShortenCase{"MiddleGivesWay", "/home/ann/Scribbet!/Incoming", 20, "/home/an.../Incoming"},
        ShortenCase{"TrailingSlashKeepsLastName", "/srv/data/archive/", 14, "/s.../archive/"},
        ShortenCase{"LastNameAloneTooWide", "/a/VeryLongFolderName", 10, "...derName"},
        ShortenCase{"NoSlash", "VeryLongFolderName", 8, "...rName"},
        ShortenCase{"NothingFits", "/home/ann/Incoming", 2, "..."},
        ShortenCase{"Utf8NotSplit", "/h\xc3\xa9llo/w\xc3\xb6rld/Incoming", 15, "/h\xc3\xa9.../Incoming"}),
    testsupport::NameFromField<&ShortenCase::name>());

}  // namespace
