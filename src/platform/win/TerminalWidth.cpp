/*
 * Gives the width of the visible console window for a stream, or kDefaultColumns when the stream
 * is no console.
 */
#include "platform/TerminalWidth.h"

#include <windows.h>

#include <io.h>

namespace quarnel {

int TerminalColumns(std::FILE* stream) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (handle == INVALID_HANDLE_VALUE || !::GetConsoleScreenBufferInfo(handle, &info)) return kDefaultColumns;
    // Left 0 and Right 119 give 120.
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? columns : kDefaultColumns;
}

}  // namespace quarnel
