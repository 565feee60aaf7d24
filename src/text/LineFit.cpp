#include "text/LineFit.h"

#include <algorithm>

namespace quarnel {

namespace {

constexpr int kBarWidth = 30;
// A narrower bar says too little to be worth its room.
constexpr int kNarrowestBar = 10;

std::string Bar(int32_t percent, int width) {
    const int filled = std::clamp(percent, 0, 100) * width / 100;
    // Appended piece by piece: GCC 12 takes "text" + std::string for an
    // overlapping copy at -O3 and warns.
    std::string bar = "[";
    bar.append(static_cast<size_t>(filled), '#').append(static_cast<size_t>(width - filled), '-');
    return bar.append("] ");
}

bool Continues(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The first columns characters of text, never a character cut in two.
std::string FirstColumns(const std::string& text, size_t columns) {
    size_t end = 0;
    for (size_t taken = 0; end < text.size(); ++end) {
        if (!Continues(text[end]) && taken++ == columns) break;
    }
    return text.substr(0, end);
}

std::string Join(const std::vector<TLineFigure>& figures, int maxRank) {
    std::string line;
    for (const TLineFigure& figure : figures) {
        if (figure.rank > maxRank) continue;
        if (!line.empty()) line += "  ";
        line += figure.text;
    }
    return line;
}

}  // namespace

size_t Columns(const std::string& text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char byte) { return !Continues(byte); }));
}

std::string FitLine(std::optional<int32_t> percent, const std::vector<TLineFigure>& figures, size_t room) {
    int maxRank = 0;
    for (const TLineFigure& figure : figures) maxRank = std::max(maxRank, figure.rank);
    const size_t brackets = 3;
    if (percent) {
        for (int rank = maxRank; rank >= kNarrowBarFrom; --rank) {
            const std::string text = Join(figures, rank);
            if (Columns(text) + brackets + kBarWidth <= room) return Bar(*percent, kBarWidth) + text;
        }
        for (int rank = std::min(maxRank, kNarrowBarFrom - 1); rank >= kBarAlongside; --rank) {
            const std::string text = Join(figures, rank);
            if (Columns(text) + brackets + kNarrowestBar <= room)
                return Bar(*percent, static_cast<int>(std::min<size_t>(kBarWidth, room - brackets - Columns(text)))) +
                       text;
        }
    }
    for (int rank = maxRank; rank >= 0; --rank) {
        const std::string text = Join(figures, rank);
        if (Columns(text) <= room) return text;
    }
    return FirstColumns(Join(figures, 0), room);
}

}  // namespace quarnel
