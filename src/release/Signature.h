// Signed releases: the operator's Ed25519 key pair and the detached
// signature of a manifest archive, files.lst.bz2.sig beside it.
//
// The signature file is text, four lines each ended by LF:
//
//     quarnel-manifest-signature 1
//     key <key id: 16 hex digits>
//     blake2b-256 <the BLAKE2b-256 digest of the exact bytes of files.lst.bz2>
//     ed25519 <128 hex digits: the signature of the three lines above, line ends included>
//
// The first line's number is the format's version. The key id names the
// public key that verifies it (the first 8 bytes of its BLAKE2b digest), so
// a launcher told of a new key recognises a file signed by the old one. The
// digest names the one manifest the signature belongs to: a launcher that
// fetched the manifest and its signature while a new release was being put
// in place tells such a pair apart from a forged one and fetches both again.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/Exceptions.h"

namespace quarnel {

inline constexpr int kSignatureVersion = 1;
// Far above the file's own size; a server that sends more sends no signature.
inline constexpr int64_t kSignatureLimit = 4096;

// Why a manifest's signature is refused: malformed, made with another key,
// or not a signature of its lines.
class ESignature : public Exception {
public:
    explicit ESignature(const std::string& message) : Exception(message) {}
};
// A sound signature of another manifest than the one at hand.
class ESignatureMismatch : public ESignature {
public:
    explicit ESignatureMismatch(const std::string& message) : ESignature(message) {}
};

// A public key, as the launcher's UpdateKey setting holds it: its 32 bytes
// in URL-safe base64 without padding (43 characters).
class TPublicKey {
public:
    // Raises ESignature for a text that is not a key.
    static TPublicKey Parse(std::string_view text);
    std::string Text() const;
    // 16 hex digits.
    std::string Id() const;
    const unsigned char* Data() const { return bytes_.data(); }

private:
    friend class TSecretKey;
    std::array<unsigned char, 32> bytes_{};
};

// A secret key; its bytes are wiped when it goes.
class TSecretKey {
public:
    // A new key pair from the system's random source.
    static TSecretKey Generate();
    // Raises ESignature for a text that FormatSecretKey did not write.
    static TSecretKey Parse(std::string_view text);
    TSecretKey(const TSecretKey& other) = default;
    TSecretKey& operator=(const TSecretKey&) = delete;
    ~TSecretKey();

    // The key file's text: a version line, then the key in URL-safe base64.
    std::string Text() const;
    TPublicKey Public() const;
    const unsigned char* Data() const { return bytes_.data(); }

private:
    TSecretKey() = default;
    std::array<unsigned char, 64> bytes_{};
};

// The BLAKE2b-256 digest of a manifest archive, as the signature names it.
std::string ManifestDigest(std::string_view archive);

// The signature file's text for the exact bytes of a manifest archive.
std::string SignManifest(std::string_view archive, const TSecretKey& key);

// Checks a signature file's text against the digest of the manifest archive
// at hand (ManifestDigest). Raises ESignatureMismatch when the signature is
// sound but names another manifest, ESignature for every other reason.
void VerifyManifestSignature(std::string_view signature, const std::string& digest, const TPublicKey& key);

}  // namespace quarnel
