#include <gtest/gtest.h>

#include <string>

#include "text/SafeText.h"

using namespace quarnel;

TEST(SafeText, ControlBytesAreEscapedAndEverythingElseStays) {
    const struct {
        std::string text, shown;
    } cases[] = {
        {"", ""},
        {"plain text 12|ab", "plain text 12|ab"},
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        {"line\r\nnext\ttab", "line\\x0d\\x0anext\\x09tab"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"del\x7f", "del\\x7f"},
        {"Ошибка обновления", "Ошибка обновления"},
        {"C:\\Games\\x", "C:\\Games\\x"},
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeControls(c.text), c.shown) << c.shown;
}

TEST(SafeText, TheLastLineThatSaysAnything) {
    const struct {
        std::string output, line;
    } cases[] = {
        {"", ""},
        {" \r\n\n\t", ""},
        {"only", "only"},
        {"first\nsecond\n", "second"},
        {"first\r\n  second \r\n\n  \n", "second"},
        {"Error: \x1b[1mbold\x1b[0m\n", "Error: \\x1b[1mbold\\x1b[0m"},
    };
    for (const auto& c : cases) EXPECT_EQ(LastLineOf(c.output), c.line) << c.output;
}

TEST(SafeText, AddressesGoWithoutTheirUserNameAndPassword) {
    const struct {
        std::string text, shown;
    } cases[] = {
        {"", ""},
        {"run: http://u.example/q/, at revision 3", "run: http://u.example/q/, at revision 3"},
        {"run: http://op:s3cret@u.example/q/, at revision 3", "run: http://***@u.example/q/, at revision 3"},
        {"https://op@u.example:8443", "https://***@u.example:8443"},
        {"http://a:b@c@d.example/x@y?z=@w#@", "http://***@d.example/x@y?z=@w#@"},
        {"'ftp://op:pw@m.example/' and https://n:pw@n.example/q", "'ftp://***@m.example/' and https://***@n.example/q"},
        {"mail op@u.example, not an address", "mail op@u.example, not an address"},
        {"http://", "http://"},
        {"cannot open http://op:pw@u.example/a.bz2: Empty reply", "cannot open http://***@u.example/a.bz2: Empty reply"},
    };
    for (const auto& c : cases) EXPECT_EQ(MaskCredentials(c.text), c.shown) << c.text;
}
