/*
 * Reads a stream's terminal width by ioctl, or kDefaultColumns when that fails or reports zero.
 */
#include "platform/TerminalWidth.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace quarnel {

int TerminalColumns(std::FILE* stream) {
    winsize size{};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return kDefaultColumns;
    return size.ws_col;
}

}  // namespace quarnel
