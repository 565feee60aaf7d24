// Small checks several tests share.
#pragma once

#include <cstddef>
#include <exception>
#include <string>

#include "release/ManifestEntry.h"

namespace quarnel::test {

// True when error holds an exception of type E.
template <typename E>
bool Raises(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const E&) {
        return true;
    } catch (...) {
    }
    return false;
}

// The MD5 text of bytes, as a manifest holds it.
std::string Md5Of(const std::string& bytes);

// The manifest entry "path|md5|size" of a file with that content.
std::string EntryOf(const std::string& path, const std::string& content);
// The same entry as a manifest reader gives it.
TFileEntry FileOf(const std::string& path, const std::string& content);

// size bytes that no compressor shrinks, the same for the same seed.
std::string Noise(size_t size, unsigned seed);

}  // namespace quarnel::test
