/*
 * Tests ReplaceAll, and PosFrom, which gives a 1-based position or 0 when nothing is found; fixed
 * tables cover edge cases and a seeded random run compares PosFrom with std::string::find.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "text/Substring.h"

using namespace quarnel;
using namespace std::string_literals;

TEST(ReplaceAll, ReplacesLeftToRightWithoutRescanning) {
    // "aaa" gives "ba" because the scan resumes after each match, and the "bb" put into "abc" is
    // never searched again; an empty pattern changes nothing.
    const struct { const char *source, *pattern, *replacement, *result; } cases[] = {
        {"Data\\sub\\a.pak", "\\", "/", "Data/sub/a.pak"},
        {"a.pak", "\\", "/", "a.pak"},
        {"aaa", "aa", "b", "ba"},
        {"abc", "b", "bb", "abbc"},
        {"abc", "", "x", "abc"},
        {"", "a", "b", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ReplaceAll(c.source, c.pattern, c.replacement), c.result) << c.source;
}

TEST(PosFrom, FindsTheLeftmostOccurrenceFromStart) {
    // A start of 0 acts as 1, any start past the text, SIZE_MAX included, gives 0, matching is
    // case-sensitive, and the s literals keep the NUL bytes in both strings.
    const struct { size_t start; std::string text, pattern; size_t position; } cases[] = {
        {1, "abc", "c", 3},
        {1, "abc", "a", 1},
        {1, "abcabc", "abc", 1},
        {2, "abcabc", "abc", 4},
        {4, "abcabc", "abc", 4},
        {5, "abcabc", "abc", 0},
        {1, "xbcabc", "abc", 4},
        {1, "aabaabaaab", "aaab", 7},
        {1, "abababc", "ababc", 3},
        {3, "abcd", "cde", 0},
        {1, "ab", "abc", 0},
        {1, "", "a", 0},
        {1, "10.0.0.1 GAME-LOGIN", "game-login", 0},
        {1, "a\xd0\xb8\xff" "b", "\xd0\xb8\xff", 2},
        {1, "a\0b\0c"s, "\0c"s, 4},
        {0, "abc", "a", 1},
        {7, "abcabc", "c", 0},
        {SIZE_MAX, "abc", "abc", 0},
        {1, "abc", "", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(PosFrom(c.start, c.text, c.pattern), c.position) << c.text << " / " << c.pattern;
}

TEST(PosFrom, AgreesWithAPlainSearchOnSmallAlphabets) {
    std::mt19937 random(7);
    auto word = [&random](size_t maxLength) {
        std::string text(random() % (maxLength + 1), 'a');
        // The alphabet includes a byte above 0x7F, which is negative where char is signed.
        for (char& c : text) c = "ab\xff"[random() % 3];
        return text;
    };
    for (int round = 0; round < 20000; ++round) {
        const std::string text = word(12);
        std::string pattern = word(4);
        // PosFrom gives 0 for an empty pattern while find reports a match, so an empty pattern is
        // replaced.
        if (pattern.empty()) pattern = "a";
        // start reaches size + 2; find from size or size + 1 gives npos, so both sides expect 0
        // there.
        const size_t start = 1 + random() % (text.size() + 2);
        const size_t found = text.find(pattern, start - 1);
        ASSERT_EQ(PosFrom(start, text, pattern), found == std::string::npos ? 0 : found + 1)
            << text << " / " << pattern << " from " << start;
    }
}
