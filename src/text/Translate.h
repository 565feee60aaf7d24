// Our own texts in the user's language. The system's fixed status texts are
// not among them: they are shown as they are, whatever the language.
//
// A text is written in English where it is used; the Russian catalog
// (po/ru.po, built into the program) gives its translation. A text the
// catalog lacks is shown in English.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel {

enum class TLanguage { English, Russian };

// The language of a locale name: Russian for "ru", "ru_RU.UTF-8", "ru-RU";
// English for any other.
TLanguage LanguageOfLocale(std::string_view locale);
// The language texts come in: the user's, chosen at the first use, unless
// set before.
TLanguage UiLanguage();
void SetUiLanguage(TLanguage language);

// english in the language of the texts, with %1 to %9 replaced by the
// arguments in turn ("%%" for a percent sign).
std::string Tr(std::string_view english, std::initializer_list<std::string_view> args = {});

// The translations a catalog in the .po format holds: msgid, then msgstr,
// each a quoted C string that may go on in further quoted lines. Entries
// with an empty translation, and the header, are left out. Raises
// EConvertError, naming the line, for text it cannot read.
struct TCatalogEntry {
    std::string english;
    std::string translation;
};
std::vector<TCatalogEntry> ReadCatalog(std::string_view po);

}  // namespace quarnel
