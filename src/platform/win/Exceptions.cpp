/*
 * Gives the calling thread's last Windows error and turns an error code into the system's message
 * text.
 */
#include "platform/Exceptions.h"

#include <windows.h>

#include <memory>

#include "platform/win/WideText.h"

namespace quarnel {

int LastError() {
    return static_cast<int>(::GetLastError());
}

std::string SysErrorMessage(int error) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // owned frees the buffer that FormatMessageW allocated on each return path.
    const std::unique_ptr<wchar_t, decltype(&::LocalFree)> owned(text, &::LocalFree);
    if (length == 0) return "System error " + std::to_string(error);
    std::wstring_view message(text, length);
    // System messages end with a line break, which is stripped here along with any trailing
    // spaces.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.remove_suffix(1);
    return Narrow(message);
}

}  // namespace quarnel
