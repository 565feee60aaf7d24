// How many columns the terminal behind a stream has.
#pragma once

#include <cstdio>

namespace quarnel {

// What a terminal of unknown width is taken to have.
inline constexpr int kDefaultColumns = 80;

// The columns of the terminal stream writes to; kDefaultColumns when it is
// not a terminal or does not say.
int TerminalColumns(std::FILE* stream);

}  // namespace quarnel
