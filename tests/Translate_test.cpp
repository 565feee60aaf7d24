/*
 * Checks the translation layer: choosing a language from a locale name, looking up a text in the
 * chosen language with its %N arguments filled in, reading a catalog of msgid/msgstr entries, and
 * checking that the Russian catalog keeps the placeholders of every English text. The UI language
 * is one setting for the whole process. LanguageScope sets it for one block and puts the earlier
 * value back, so no test leaves its language to the next one.
 */
#include "text/Translate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/Exceptions.h"

namespace quarnel {
// The Russian catalog text built into the program, read here with ReadCatalog so that each of its
// entries can be checked.
extern const char kRussianCatalog[];
}

using namespace quarnel;

namespace {

// The language set for one test, and the one before put back after it.
class LanguageScope {
public:
    // before_ is set in the initializer list, which runs before the body calls SetUiLanguage, so
    // it holds the language that was in force before the scope.
    explicit LanguageScope(TLanguage language) : before_(UiLanguage()) { SetUiLanguage(language); }
    ~LanguageScope() { SetUiLanguage(before_); }

private:
    TLanguage before_;
};

}  // namespace

TEST(Translate, TheLocaleNamePicksTheLanguage) {
    const struct {
        const char* locale;
        TLanguage language;
    } cases[] = {
        {"ru_RU.UTF-8", TLanguage::Russian}, {"ru", TLanguage::Russian},       {"ru-RU", TLanguage::Russian},
        {"RU_ru", TLanguage::Russian},       {"C.UTF-8", TLanguage::English},  {"", TLanguage::English},
        {"en_US.UTF-8", TLanguage::English}, {"run", TLanguage::English},      {"uk_UA.UTF-8", TLanguage::English},
    };
    // The cases show how a locale is matched. "ru" must stand alone or be followed by '_', '-' or
    // '.', so "run" gives English. Case does not matter, as "RU_ru" shows. Any other language, and
    // the empty name, fall back to English.
    for (const auto& c : cases) EXPECT_EQ(LanguageOfLocale(c.locale), c.language) << c.locale;
}

TEST(Translate, TextsComeInTheChosenLanguageWithTheirArguments) {
    {
        const LanguageScope english(TLanguage::English);
        EXPECT_EQ(Tr("%1 of %2", {"1 MB", "2 MB"}), "1 MB of 2 MB");
        // In English the text is given back as written. "%%" becomes one "%". A placeholder with
        // no argument, here %2 with only one argument given, stays in the text unchanged.
        EXPECT_EQ(Tr("not in the catalog %1, 100%%, %2", {"x"}), "not in the catalog x, 100%, %2");
    }
    const LanguageScope russian(TLanguage::Russian);
    // The Russian entry places the arguments in its own sentence, as "%1 left" shows, where the
    // argument moves to the end.
    EXPECT_EQ(Tr("%1 of %2", {"1 MB", "2 MB"}), "1 MB из 2 MB");
    EXPECT_EQ(Tr("%1 left", {"0:20"}), "осталось 0:20");
    // A text the catalog does not hold comes back in English even while Russian is chosen.
    EXPECT_EQ(Tr("not in the catalog"), "not in the catalog");
}

// Only one entry survives. The header entry, whose msgid is empty, is dropped, and so is the entry
// whose msgstr is empty. Continued lines are joined even with blanks around their quotes, and the
// escapes \" \n \t are decoded.
TEST(Translate, ACatalogIsReadWithItsContinuedLinesAndEscapes) {
    const auto entries = ReadCatalog(
        "# a comment\n"
        "msgid \"\"\n"
        "msgstr \"\"\n"
        "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
        "\n"
        "msgid \"one \\\"quoted\\\"\\n\"\n"
        "\"and more\"\n"
        "msgstr \"\"\n"
        "\"одна\\t\"\n"
        "  \"строка\"  \n"
        "msgid \"not yet translated\"\n"
        "msgstr \"\"\n");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].english, "one \"quoted\"\nand more");
    EXPECT_EQ(entries[0].translation, "одна\tстрока");

    // Each case must be refused: an unquoted msgid, a msgstr with no msgid before it, an unknown
    // escape, a stray line, and a string whose closing quote is escaped.
    for (const char* broken : {"msgid unquoted\nmsgstr \"x\"\n", "msgstr \"x\"\n", "msgid \"a\"\nmsgstr \"bad \\q\"\n",
                               "msgid \"a\"\nstray\n", "msgid \"a\\\"\nmsgstr \"b\"\n"})
        EXPECT_THROW(ReadCatalog(broken), EConvertError) << broken;
}

// A translation that drops or invents a placeholder shows the player a
// hole or a stray "%2".
TEST(Translate, EveryRussianTextKeepsItsPlaceholders) {
    // Collects the digit after each '%' and sorts the digits, so order does not matter but counts
    // do. For example, "%2 of %1" and "%1 of %2" both give "12", while "%1 %1" gives "11" and does
    // not match "%1".
    const auto placeholders = [](const std::string& text) {
        std::string found;
        for (size_t i = 0; i + 1 < text.size(); ++i)
            if (text[i] == '%' && text[i + 1] >= '1' && text[i + 1] <= '9') found += text[i + 1];
        std::sort(found.begin(), found.end());
        return found;
    };
    const auto entries = ReadCatalog(kRussianCatalog);
    // Without this check, a catalog that read as nothing would pass the loop below with no entry
    // checked.
    ASSERT_FALSE(entries.empty());
    for (const auto& entry : entries)
        EXPECT_EQ(placeholders(entry.translation), placeholders(entry.english)) << entry.english;
}
