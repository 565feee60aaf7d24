/*
 * Checks SplitCommandLine against a table of command lines and the words each must give: quotes in
 * the program word only group, backslashes there stay, later words follow the backslash-and-quote
 * rules, and UTF-8 bytes pass through unchanged.
 */
#include <gtest/gtest.h>

#include "launcher/CommandLineWords.h"

using namespace quarnel;
using Strings = std::vector<std::string>;

// After the program word, 2n backslashes before a quote give n backslashes and the quote groups,
// while 2n+1 give n and a literal quote; so the line p a\\"b c" gives a\b c, and backslashes not
// before a quote stay.
TEST(SplitCommandLine, CutsAsWindowsProgramsDo) {
    const struct {
        const char* line;
        Strings words;
    } cases[] = {
        {"", {}},
        {" \t ", {}},
        {"Wow.exe", {"Wow.exe"}},
        {"  bin\\game.exe\t-windowed  -opengl ", {"bin\\game.exe", "-windowed", "-opengl"}},
        // The program: quotes group and vanish, backslashes stay as they are.
        {"\"Program Files\\game.exe\" -w", {"Program Files\\game.exe", "-w"}},
        {"bin\\\"my game\"\\x.exe a", {"bin\\my game\\x.exe", "a"}},
        {"C:\\games\\ \"x\"", {"C:\\games\\", "x"}},
        {"\"unterminated program", {"unterminated program"}},
        // The words after it.
        {"p \"two words\" a\"b c\"d", {"p", "two words", "ab cd"}},
        {"p \"\" x \"\"\"\"", {"p", "", "x", ""}},
        {"p a\\\\b c\\", {"p", "a\\\\b", "c\\"}},
        {"p a\\\"b", {"p", "a\"b"}},
        {"p a\\\\\"b c\"", {"p", "a\\b c"}},
        {"p a\\\\\\\"b", {"p", "a\\\"b"}},
        {"p \"c:\\path with blanks\\\\\" next", {"p", "c:\\path with blanks\\", "next"}},
        {"p \"open to the end", {"p", "open to the end"}},
        {"p \xd0\x98\xd0\xb3\xd1\x80\xd0\xb0 \"\xd1\x8f \xd1\x8f\"",
         {"p", "\xd0\x98\xd0\xb3\xd1\x80\xd0\xb0", "\xd1\x8f \xd1\x8f"}},
    };
    // Each line is shown on failure, since cases differ only in quotes and backslashes.
    for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.words) << c.line;
}
