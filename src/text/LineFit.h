// A progress line fitted to a terminal's width. A line redrawn in place must
// stay narrower than the terminal, or every redraw wraps and adds a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarnel {

// One figure of the line, and how much it matters: the higher the rank, the
// sooner it goes from a narrow line. Figures ranked kNarrowBarFrom or above
// go before the bar narrows; a bar shows only along with the figures ranked
// up to kBarAlongside.
struct TLineFigure {
    std::string text;
    int rank;
};
inline constexpr int kNarrowBarFrom = 4;
inline constexpr int kBarAlongside = 1;

// The richest line within room columns: a bar of percent (when given) and
// the figures, in order, two blanks apart. The whole bar while only the
// least important figures go, then a narrower one, then none before the
// figures that matter most go; at last the first figure cut short.
std::string FitLine(std::optional<int32_t> percent, const std::vector<TLineFigure>& figures, size_t room);

// The columns text takes on a terminal: one a character, however many bytes
// UTF-8 spends on it.
size_t Columns(const std::string& text);

}  // namespace quarnel
