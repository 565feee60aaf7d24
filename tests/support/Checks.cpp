/*
 * Helpers shared by tests. They produce the MD5 hex of a string, the "path|md5|size" manifest line
 * or entry for given content, and seeded incompressible noise.
 */
#include "support/Checks.h"

#include <random>

#include "support/md5.h"

namespace quarnel::test {

std::string Md5Of(const std::string& bytes) {
    DigestContext context;
    DigestInit(context);
    // The whole string goes in one update, its length cast to uint32_t.
    DigestUpdate(context, bytes.data(), static_cast<uint32_t>(bytes.size()));
    Digest digest;
    DigestFinal(context, digest);
    return DigestToHex(digest);
}

std::string EntryOf(const std::string& path, const std::string& content) {
    return path + "|" + Md5Of(content) + "|" + std::to_string(content.size());
}

TFileEntry FileOf(const std::string& path, const std::string& content) {
    return {path, Md5Of(content), TEntrySize(std::to_string(content.size()))};
}

std::string Noise(size_t size, unsigned seed) {
    // A fixed seed makes the same noise on every run, so tests can build identical bases.
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

}  // namespace quarnel::test
