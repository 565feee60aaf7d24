#include "launcher/CommandLineWords.h"

namespace quarnel {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size()) return words;

    // A program's name cannot hold a quote, so nothing escapes one here.
    std::string program;
    bool quoted = false;
    for (; i < line.size() && (quoted || !IsBlank(line[i])); ++i) {
        if (line[i] == '"') quoted = !quoted;
        else program += line[i];
    }
    words.push_back(std::move(program));

    for (;;) {
        while (i < line.size() && IsBlank(line[i])) ++i;
        if (i == line.size()) return words;
        std::string word;
        quoted = false;
        while (i < line.size() && (quoted || !IsBlank(line[i]))) {
            size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
            if (i < line.size() && line[i] == '"') {
                word.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) word += '"';
                else quoted = !quoted;
                ++i;
            } else {
                word.append(backslashes, '\\');
                // Backslashes that end a word leave the blank after them to the loop.
                if (i < line.size() && (quoted || !IsBlank(line[i]))) word += line[i++];
            }
        }
        words.push_back(std::move(word));
    }
}

}  // namespace quarnel
