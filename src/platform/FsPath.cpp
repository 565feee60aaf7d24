/*
 * Converts between UTF-8 text and std::filesystem paths through char8_t strings, returning the
 * generic form with "/" separators.
 */
#include "platform/FsPath.h"

namespace quarnel {

std::filesystem::path FsPath(std::string_view text) {
    return std::u8string(text.begin(), text.end());
}

std::string PathText(const std::filesystem::path& path) {
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace quarnel
