/*
 * Signs and verifies manifest signature files with libsodium's Ed25519 signatures and BLAKE2b
 * hashing. SignManifest builds three signed lines (format version, key id, archive digest), signs
 * them, and appends the signature in hex. VerifyManifestSignature reads the four lines back and
 * checks their shape and the key id. It then verifies the signature over the first three lines,
 * and only after that compares the digest. Parsing, hashing and verifying start with NeedSodium.
 */
#include "release/Signature.h"

#include <sodium.h>

#include <vector>

namespace quarnel {

namespace {

constexpr const char* kFormatLine = "quarnel-manifest-signature ";
constexpr const char* kSecretKeyLine = "quarnel-secret-key 1";
constexpr int kBase64 = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

void NeedSodium() {
    // sodium_init returns 1 when the library is already initialised, so calling this before each
    // operation is harmless; only a negative result means failure.
    if (sodium_init() < 0) throw ESignature("The cryptography library cannot start.");
}

std::string Hex(const unsigned char* data, size_t size) {
    // sodium_bin2hex writes a terminating NUL, so the buffer has one extra byte that pop_back
    // removes; 8 bytes give 16 digits.
    std::string text(size * 2 + 1, '\0');
    sodium_bin2hex(text.data(), text.size(), data, size);
    text.pop_back();
    return text;
}

std::string Base64(const unsigned char* data, size_t size) {
    // The encoded length counts the terminator: 32 key bytes give 43 characters plus the NUL, and
    // pop_back leaves 43.
    std::string text(sodium_base64_ENCODED_LEN(size, kBase64), '\0');
    sodium_bin2base64(text.data(), text.size(), data, size, kBase64);
    text.pop_back();
    return text;
}

// Decodes text of exactly out.size() bytes; false for anything else.
template <size_t N>
bool FromBase64(std::string_view text, std::array<unsigned char, N>& out) {
    size_t size = 0;
    const char* end = nullptr;
    // No characters are ignored, so padding, blanks or any trailing text leave end short of the
    // text's end and are refused.
    return sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &size, &end, kBase64) == 0 &&
           size == out.size() && end == text.data() + text.size();
}

// The lines of text, each of which must end in LF.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        // A signature whose final line lacks its LF is refused rather than read as a shorter line.
        if (end == std::string_view::npos) throw ESignature("the signature's last line has no line end");
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The value of a "name value" line.
std::string_view Field(std::string_view line, std::string_view name) {
    // The name must be followed by a space and at least one more character; an empty value after
    // the space passes here and fails the hex checks later.
    if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != ' ')
        throw ESignature("the signature has no " + std::string(name) + " line where one belongs");
    return line.substr(name.size() + 1);
}

bool IsLowerHex(std::string_view text, size_t digits) {
    return text.size() == digits &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

TPublicKey TPublicKey::Parse(std::string_view text) {
    NeedSodium();
    TPublicKey key;
    if (!FromBase64(text, key.bytes_)) throw ESignature("\"" + std::string(text) + "\" is not a public key");
    return key;
}

std::string TPublicKey::Text() const {
    return Base64(bytes_.data(), bytes_.size());
}

std::string TPublicKey::Id() const {
    NeedSodium();
    // An 8-byte BLAKE2b hash of the public key gives the 16 hex digits the signature's key line
    // carries.
    unsigned char id[8];
    crypto_generichash(id, sizeof id, bytes_.data(), bytes_.size(), nullptr, 0);
    return Hex(id, sizeof id);
}

TSecretKey TSecretKey::Generate() {
    NeedSodium();
    TSecretKey key;
    // The public half is dropped because the 64-byte secret key holds it, and Public recovers it
    // from there.
    unsigned char unused[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_keypair(unused, key.bytes_.data());
    return key;
}

TSecretKey TSecretKey::Parse(std::string_view text) {
    NeedSodium();
    const size_t end = text.find('\n');
    std::string_view key = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.remove_suffix(1);
    TSecretKey secret;
    if (text.substr(0, end) != kSecretKeyLine || !FromBase64(key, secret.bytes_))
        throw ESignature("not a secret key file of this tool");
    return secret;
}

TSecretKey::~TSecretKey() {
    // sodium_memzero is not optimised away, so copies made by the defaulted copy constructor are
    // wiped as well.
    sodium_memzero(bytes_.data(), bytes_.size());
}

std::string TSecretKey::Text() const {
    return std::string(kSecretKeyLine) + "\n" + Base64(bytes_.data(), bytes_.size()) + "\n";
}

TPublicKey TSecretKey::Public() const {
    TPublicKey key;
    crypto_sign_ed25519_sk_to_pk(key.bytes_.data(), bytes_.data());
    return key;
}

std::string ManifestDigest(std::string_view archive) {
    NeedSodium();
    unsigned char digest[32];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(archive.data()), archive.size(),
                       nullptr, 0);
    return Hex(digest, sizeof digest);
}

std::string SignManifest(std::string_view archive, const TSecretKey& key) {
    // These three lines, with their LFs, are exactly the bytes that verification later measures
    // off as the signed prefix.
    const std::string signedLines = kFormatLine + std::to_string(kSignatureVersion) + "\nkey " + key.Public().Id() +
                                    "\nblake2b-256 " + ManifestDigest(archive) + "\n";
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(signedLines.data()),
                         signedLines.size(), key.Data());
    // The 64-byte signature becomes 128 hex digits.
    return signedLines + "ed25519 " + Hex(signature, sizeof signature) + "\n";
}

void VerifyManifestSignature(std::string_view signature, const std::string& digest, const TPublicKey& key) {
    NeedSodium();
    // The size is checked before splitting, so an oversized reply is refused without being
    // scanned.
    if (signature.size() > static_cast<size_t>(kSignatureLimit)) throw ESignature("the signature file is too long");
    const std::vector<std::string_view> lines = Lines(signature);
    if (lines.empty() || !lines[0].starts_with(kFormatLine)) throw ESignature("not a manifest signature file");
    const std::string_view version = lines[0].substr(std::string_view(kFormatLine).size());
    // The version is checked before the line count, so a file of another format version is
    // reported as such even if its layout differs.
    if (version != std::to_string(kSignatureVersion))
        throw ESignature("signature format version \"" + std::string(version) + "\" is not one this program knows");
    if (lines.size() != 4) throw ESignature("the signature has " + std::to_string(lines.size()) + " lines, not 4");
    const std::string_view id = Field(lines[1], "key");
    const std::string_view named = Field(lines[2], "blake2b-256");
    const std::string_view value = Field(lines[3], "ed25519");
    if (!IsLowerHex(id, 16) || !IsLowerHex(named, 64) || !IsLowerHex(value, crypto_sign_BYTES * 2))
        throw ESignature("the signature's key id, digest or signature is not lowercase hex of its length");
    if (id != key.Id())
        throw ESignature("signed with key " + std::string(id) + ", not with the key given (key " + key.Id() + ")");

    unsigned char bytes[crypto_sign_BYTES];
    // The value was already checked to be 128 lowercase hex digits, so this conversion fills all
    // 64 bytes.
    sodium_hex2bin(bytes, sizeof bytes, value.data(), value.size(), nullptr, nullptr, nullptr);
    // The fourth line starts right after the third LF, so this offset covers the three signed
    // lines and their line ends.
    const size_t signedSize = static_cast<size_t>(lines[3].data() - signature.data());
    if (crypto_sign_verify_detached(bytes, reinterpret_cast<const unsigned char*>(signature.data()), signedSize,
                                    key.Data()) != 0)
        throw ESignature("the signature does not verify with the key");
    // The digest is compared only after the signature verifies, so ESignatureMismatch always means
    // an authentic signature of another archive.
    if (named != digest)
        throw ESignatureMismatch("the signature belongs to another manifest (blake2b-256 " + std::string(named) +
                                 ", the manifest's is " + digest + ")");
}

}  // namespace quarnel
