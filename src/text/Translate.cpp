#include "text/Translate.h"

#include <atomic>
#include <cctype>
#include <mutex>
#include <unordered_map>

#include "platform/Exceptions.h"
#include "platform/UserLanguage.h"

namespace quarnel {

// po/ru.po as it was when the program was built.
extern const char kRussianCatalog[];

namespace {

// Unset until the first text asks, so that a language set before wins.
constexpr int kUnset = -1;
std::atomic<int> language{kUnset};

// The text of a quoted line from its opening quote on, its escapes undone.
std::string Unquote(std::string_view line, size_t lineNumber) {
    const auto fail = [lineNumber] {
        throw EConvertError("catalog line " + std::to_string(lineNumber) + " is not a quoted text");
    };
    if (line.size() < 2 || line.front() != '"' || line.back() != '"') fail();
    std::string text;
    for (size_t i = 1; i + 1 < line.size(); ++i) {
        if (line[i] != '\\') {
            text += line[i];
            continue;
        }
        if (++i + 1 >= line.size()) fail();
        switch (line[i]) {
            case 'n': text += '\n'; break;
            case 't': text += '\t'; break;
            case '"': text += '"'; break;
            case '\\': text += '\\'; break;
            default: fail();
        }
    }
    return text;
}

std::string_view Trim(std::string_view line) {
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    return line;
}

const std::unordered_map<std::string, std::string>& RussianTexts() {
    static const std::unordered_map<std::string, std::string> texts = [] {
        std::unordered_map<std::string, std::string> map;
        for (TCatalogEntry& entry : ReadCatalog(kRussianCatalog))
            map.emplace(std::move(entry.english), std::move(entry.translation));
        return map;
    }();
    return texts;
}

}  // namespace

TLanguage LanguageOfLocale(std::string_view locale) {
    const bool russian = locale.size() >= 2 && std::tolower(static_cast<unsigned char>(locale[0])) == 'r' &&
                         std::tolower(static_cast<unsigned char>(locale[1])) == 'u' &&
                         (locale.size() == 2 || !std::isalpha(static_cast<unsigned char>(locale[2])));
    return russian ? TLanguage::Russian : TLanguage::English;
}

TLanguage UiLanguage() {
    int chosen = language.load();
    if (chosen == kUnset) {
        int expected = kUnset;
        language.compare_exchange_strong(expected, static_cast<int>(LanguageOfLocale(UserLocaleName())));
        chosen = language.load();
    }
    return static_cast<TLanguage>(chosen);
}

void SetUiLanguage(TLanguage chosen) { language = static_cast<int>(chosen); }

std::string Tr(std::string_view english, std::initializer_list<std::string_view> args) {
    std::string_view text = english;
    if (UiLanguage() == TLanguage::Russian) {
        const auto& texts = RussianTexts();
        const auto found = texts.find(std::string(english));
        if (found != texts.end()) text = found->second;
    }
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size()) {
            const char next = text[i + 1];
            if (next == '%') {
                result += '%';
                ++i;
                continue;
            }
            if (next >= '1' && next <= '9' && static_cast<size_t>(next - '1') < args.size()) {
                result += args.begin()[next - '1'];
                ++i;
                continue;
            }
        }
        result += text[i];
    }
    return result;
}

std::vector<TCatalogEntry> ReadCatalog(std::string_view po) {
    std::vector<TCatalogEntry> entries;
    // Which text the quoted lines go on: none, the msgid or the msgstr.
    enum { None, Id, Str } part = None;
    TCatalogEntry entry;
    const auto close = [&] {
        if (part == Str && !entry.english.empty() && !entry.translation.empty()) entries.push_back(entry);
        entry = {};
        part = None;
    };
    size_t lineNumber = 0;
    while (!po.empty()) {
        const size_t end = po.find('\n');
        const std::string_view line = Trim(po.substr(0, end));
        po.remove_prefix(end == std::string_view::npos ? po.size() : end + 1);
        ++lineNumber;
        if (line.empty() || line.front() == '#') continue;
        if (line.starts_with("msgid ")) {
            close();
            part = Id;
            entry.english = Unquote(Trim(line.substr(6)), lineNumber);
        } else if (line.starts_with("msgstr ")) {
            if (part != Id) throw EConvertError("catalog line " + std::to_string(lineNumber) + ": msgstr without msgid");
            part = Str;
            entry.translation = Unquote(Trim(line.substr(7)), lineNumber);
        } else if (line.front() == '"' && part != None) {
            (part == Id ? entry.english : entry.translation) += Unquote(line, lineNumber);
        } else {
            throw EConvertError("catalog line " + std::to_string(lineNumber) + " is not a catalog entry");
        }
    }
    close();
    return entries;
}

}  // namespace quarnel
