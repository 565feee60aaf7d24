// BLAKE2b-256, the digest that binds a file's content where MD5 alone
// cannot: objects named by it and patches keyed by it, and the second check
// of every installed file.
#pragma once

#include <cstddef>
#include <stop_token>
#include <string>

#include <sodium.h>

namespace quarnel {

// Hex digits of a strong digest.
inline constexpr size_t kStrongDigestHexSize = 64;

class TStrongDigest {
public:
    TStrongDigest();
    void Update(const void* data, size_t size);
    // 64 lowercase hex digits; the digest is spent after it.
    std::string Hex();

private:
    crypto_generichash_state state_;
};

// The digest of a whole file; empty when it cannot be read or a stop is
// requested through stop before the end. Raises nothing.
std::string StrongDigestOfFile(const std::string& path, std::stop_token stop = {}) noexcept;

std::string StrongDigestOf(std::string_view bytes);

}  // namespace quarnel
