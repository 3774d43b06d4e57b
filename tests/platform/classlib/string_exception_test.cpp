// Strings, exceptions thrown by pointer, and the 15-bit random generator.
#include <gtest/gtest.h>

#include <cstring>

#include "cl_exception.h"
#include "cl_string.h"
#include "cl_system.h"

namespace {

TEST(StringTest, PartsAreCutToTheText) {
    CString text("Expense");
    EXPECT_STREQ(text.Left(3), "Exp");
    EXPECT_STREQ(text.Left(99), "Expense");
    // A negative count yields an empty result, and counts past the end are clipped to the text. A
    // Mid start beyond the length also gives an empty result.
    EXPECT_STREQ(text.Left(-1), "");
    EXPECT_STREQ(text.Right(4), "ense");
    EXPECT_STREQ(text.Right(99), "Expense");
    EXPECT_STREQ(text.Mid(2), "pense");
    EXPECT_STREQ(text.Mid(2, 3), "pen");
    EXPECT_STREQ(text.Mid(10, 3), "");
    // Find is case-sensitive, so the capital E at index 0 is skipped and "Expense" gives 3. A
    // search from index 4 gives 6, and ReverseFind returns the last match, 6.
    EXPECT_EQ(text.Find('e'), 3);
    EXPECT_EQ(text.Find('e', 4), 6);
    EXPECT_EQ(text.Find("ns"), 4);
    EXPECT_EQ(text.Find('z'), -1);
    EXPECT_EQ(text.ReverseFind('e'), 6);
}

TEST(StringTest, CompareWithAndWithoutCase) {
    CString text("Taxi");
    EXPECT_EQ(text.Compare("Taxi"), 0);
    // Compare is ordinal: 'T' (84) sorts before 't' (116), so the result is negative.
    EXPECT_LT(text.Compare("taxi"), 0);
    EXPECT_EQ(text.CompareNoCase("tAXI"), 0);
    // "Tax" is only a prefix of "Taxi", so even the case-blind compare is unequal.
    EXPECT_NE(text.CompareNoCase("Tax"), 0);
    EXPECT_TRUE(text == "Taxi");
    EXPECT_TRUE(text != "taxi");
}

TEST(StringTest, TrimAndFormat) {
    CString text(" \t Hotel \r\n");
    // Trim strips spaces, tabs, CR and LF from both ends. TrimLeft with a character removes only a
    // run of that character at the start.
    text.Trim();
    EXPECT_STREQ(text, "Hotel");
    CString dots("..a..");
    dots.TrimLeft('.');
    EXPECT_STREQ(dots, "a..");
    CString formatted;
    formatted.Format("%05d|%s", 42, "x");
    EXPECT_STREQ(formatted, "00042|x");
    std::string wide(300, 'w');
    formatted.Format("%s", wide.c_str());
    // A 300-character argument checks that Format keeps a long result whole.
    EXPECT_EQ(formatted.GetLength(), 300);
}

TEST(StringTest, WritableBufferTakesTheTextUpToItsZero) {
    CString text("ab");
    char* buffer = text.GetBuffer(10);
    // Room for ten characters and the terminator.
    std::memcpy(buffer, "0123456789", 11);
    // ReleaseBuffer without a length takes the text up to the first zero byte, so the zero written
    // at index 2 below shortens the string to 2.
    text.ReleaseBuffer();
    EXPECT_STREQ(text, "0123456789");
    buffer = text.GetBuffer(4);
    buffer[2] = '\0';
    text.ReleaseBuffer();
    EXPECT_EQ(text.GetLength(), 2);
    // GetBufferSetLength sets the length to 5 whatever bytes the buffer holds.
    text.GetBufferSetLength(5);
    EXPECT_EQ(text.GetLength(), 5);
}

TEST(ExceptionTest, OneCatchFrameCatchesEveryKindAndDeleteSparesSharedInstances) {
    int caught = 0;
    for (int kind = 0; kind < 3; ++kind) {
        try {
            // Each throw ends the try block, so kinds 0 and 1 never reach the later calls. Only
            // kind 2 falls through to the memory exception.
            if (kind == 0) ThrowFileException(-4);
            if (kind == 1) ThrowUserException();
            ThrowMemoryException();
        } catch (CException* e) {
            ++caught;
            if (kind == 0) {
                auto* file = dynamic_cast<CFileException*>(e);
                ASSERT_NE(file, nullptr);
                EXPECT_EQ(file->m_cause, -4);
                // A file exception given only a cause reports -1 as its OS error.
                EXPECT_EQ(file->m_lOsError, -1);
            }
            if (kind == 1) {
                EXPECT_TRUE(e->IsKindOf(RUNTIME_CLASS(CUserException)));
            }
            if (kind == 2) {
                EXPECT_TRUE(e->IsKindOf(RUNTIME_CLASS(CMemoryException)));
            }
            e->Delete();  // frees the file and user exceptions; the memory exception stays
        }
    }
    EXPECT_EQ(caught, 3);
    // The shared memory exception is still usable after its Delete().
    try {
        // Throwing again after the Delete calls in the loop shows the memory exception was not
        // freed.
        ThrowMemoryException();
    } catch (CException* e) {
        EXPECT_STREQ(e->GetRuntimeClass()->m_lpszClassName, "CMemoryException");
        e->Delete();
    }
}

TEST(Random15Test, StaysIn15BitsAndRepeatsAfterTheSameSeed) {
    SeedRandom15(12345);
    int first[50];
    bool highSeen = false;
    for (int& v : first) {
        v = Random15();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, kRandom15Max);
        // 16383 is 2^14 - 1, so a value above it proves the fifteenth bit is used.
        highSeen = highSeen || v > 16383;
    }
    EXPECT_TRUE(highSeen);
    // Reseeding with the same value restarts the same sequence of 50 values.
    SeedRandom15(12345);
    for (int v : first) EXPECT_EQ(Random15(), v);
    // The standard's example generator: seed 1 starts with 16838.
    SeedRandom15(1);
    EXPECT_EQ(Random15(), 16838);
}

TEST(SystemTest, TickCountAdvancesAndLocalTimeIsInRange) {
    DWORD a = GetTickCount();
    DWORD b = GetTickCount();
    // The unsigned difference stays correct even when the tick counter wraps between the two
    // reads.
    EXPECT_GE(static_cast<DWORD>(b - a), 0u);
    CLocalTime now = GetLocalDateTime();
    EXPECT_GE(now.year, 2000);
    EXPECT_GE(now.month, 1);
    EXPECT_LE(now.month, 12);
    EXPECT_GE(now.day, 1);
    EXPECT_LE(now.day, 31);
    // A drive-letter path is accepted, and a positive free-space figure is expected.
    EXPECT_GT(GetDriveFreeBytes("C:\\data.tbx"), 0);
}

}  // namespace
