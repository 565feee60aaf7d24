// Text at the Windows boundary: the program's strings are UTF-8, the
// system's wide calls take UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace quarnel {

std::wstring Wide(std::string_view text);
std::string Narrow(std::wstring_view text);
// A path as the program writes it ("/" between folders) from the system's.
std::string NarrowPath(std::wstring_view path);

}  // namespace quarnel
