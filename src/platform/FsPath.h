// Paths between the program's text, UTF-8 with "/" between folders, and
// std::filesystem, whose narrow strings are the system's code page on
// Windows: names with letters beyond ASCII survive only through these.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quarnel {

std::filesystem::path FsPath(std::string_view text);
std::string PathText(const std::filesystem::path& path);

}  // namespace quarnel
