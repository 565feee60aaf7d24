/*
 * Computes 32-byte BLAKE2b digests through libsodium's generichash. TStrongDigest takes bytes by
 * Update and spends its state in Hex; StrongDigestOfFile feeds it a file piece by piece, and
 * StrongDigestOf feeds it one string in a single call.
 */
#include "support/StrongDigest.h"

#include <exception>

#include "platform/FileIO.h"

namespace quarnel {

namespace {

constexpr size_t kBytes = 32;

}  // namespace

TStrongDigest::TStrongDigest() {
    // Hashing needs no random numbers; sodium_init only picks the fastest
    // implementation, and may be called again and again.
    if (sodium_init() < 0) std::terminate();
    crypto_generichash_init(&state_, nullptr, 0, kBytes);
}

void TStrongDigest::Update(const void* data, size_t size) {
    crypto_generichash_update(&state_, static_cast<const unsigned char*>(data), size);
}

std::string TStrongDigest::Hex() {
    unsigned char digest[kBytes];
    crypto_generichash_final(&state_, digest, kBytes);
    // One byte more than the 64 digits, for the terminating NUL that sodium_bin2hex writes; it is
    // popped after, leaving exactly 64 characters.
    std::string text(2 * kBytes + 1, '\0');
    sodium_bin2hex(text.data(), text.size(), digest, kBytes);
    text.pop_back();
    return text;
}

std::string StrongDigestOfFile(const std::string& path, std::stop_token stop) noexcept {
    struct TStopped {};
    try {
        TStrongDigest digest;
        const bool read = ReadRegularFile(path, [&](const void* data, size_t count) {
            if (stop.stop_requested()) throw TStopped{};
            digest.Update(data, count);
        });
        // A failed read gives the empty string. A stop throws TStopped out of the callback, and
        // the catch below turns that into an empty string too.
        return read ? digest.Hex() : std::string();
    } catch (...) {
        return {};
    }
}

std::string StrongDigestOf(std::string_view bytes) {
    TStrongDigest digest;
    digest.Update(bytes.data(), bytes.size());
    return digest.Hex();
}

}  // namespace quarnel
