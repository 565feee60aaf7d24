/*
 * Signs S3 requests with AWS Signature Version 4, using libsodium's SHA-256 and HMAC-SHA-256.
 * SignS3Request adds the Host, date, payload-hash and optional token headers. It then builds the
 * canonical request from method, path, the sorted encoded query and the lowercased sorted headers,
 * and hashes that into a string to sign under a day/region/service scope. A key derived by
 * chaining HMACs over the same scope signs it, and the hex signature goes into an Authorization
 * header appended last.
 */
#include "publish/S3Signing.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <ctime>

namespace quarnel {

namespace {

// Two lowercase hex digits per byte, high nibble first: 0x3f becomes "3f".
std::string Hex(const unsigned char* bytes, size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text(count * 2, '0');
    for (size_t i = 0; i < count; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    return text;
}

// Returns the raw MAC bytes, not hex, because Signature feeds each result back in as the next key.
std::string HmacRaw(std::string_view key, std::string_view data) {
    crypto_auth_hmacsha256_state state;
    std::array<unsigned char, crypto_auth_hmacsha256_BYTES> mac{};
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    crypto_auth_hmacsha256_final(&state, mac.data());
    return std::string(reinterpret_cast<const char*>(mac.data()), mac.size());
}

// Only ASCII A to Z change, so the result does not depend on the locale.
std::string Lower(std::string text) {
    std::ranges::transform(text, text.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

// Leading and trailing blanks dropped, runs of blanks inside made one.
std::string TrimValue(std::string_view value) {
    // blank marks a run of blanks seen after some text. It becomes one space only when another
    // character follows, so "  a \t b  " gives "a b".
    std::string text;
    bool blank = false;
    for (const char c : value) {
        if (c == ' ' || c == '\t') {
            blank = !text.empty();
            continue;
        }
        if (blank) text += ' ';
        blank = false;
        text += c;
    }
    return text;
}

// The headers as they are signed: lowercase names, sorted.
std::vector<std::pair<std::string, std::string>> CanonicalHeaders(const THeaderList& headers) {
    std::vector<std::pair<std::string, std::string>> canonical;
    for (const auto& [name, value] : headers) canonical.emplace_back(Lower(name), TrimValue(value));
    // The sort is stable, so headers sharing a name keep the order they were added in.
    std::ranges::stable_sort(canonical, {}, &std::pair<std::string, std::string>::first);
    return canonical;
}

std::string SignedHeaders(const THeaderList& headers) {
    std::string names;
    for (const auto& [name, value] : CanonicalHeaders(headers)) names += (names.empty() ? "" : ";") + name;
    return names;
}

std::string Scope(const std::string& amzDate, const std::string& region, const std::string& service) {
    // The first eight characters of amzDate are its YYYYMMDD day, giving for example
    // "YYYYMMDD/us-east-1/s3/aws4_request".
    return amzDate.substr(0, 8) + "/" + region + "/" + service + "/aws4_request";
}

}  // namespace

std::string S3Encode(std::string_view text, bool keepSlash) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Unreserved characters pass through. Every other byte, each byte of a multibyte UTF-8
        // character included, becomes %XX with uppercase digits: a space becomes "%20", and
        // without keepSlash "/" becomes "%2F".
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~' || (keepSlash && byte == '/')) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kDigits[byte >> 4];
            encoded += kDigits[byte & 15];
        }
    }
    return encoded;
}

std::string S3EncodePath(std::string_view key) { return "/" + S3Encode(key, true); }

std::string CanonicalQuery(const THeaderList& query) {
    std::vector<std::pair<std::string, std::string>> encoded;
    for (const auto& [name, value] : query) encoded.emplace_back(S3Encode(name, false), S3Encode(value, false));
    // Pairs sort by encoded name, then by encoded value, so repeated names get a fixed order.
    std::ranges::sort(encoded);
    std::string text;
    for (const auto& [name, value] : encoded) text += (text.empty() ? "" : "&") + name + "=" + value;
    return text;
}

std::string Sha256Hex(std::string_view data) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return Hex(digest.data(), digest.size());
}

std::string HmacSha256(std::string_view key, std::string_view data) {
    const std::string mac = HmacRaw(key, data);
    return Hex(reinterpret_cast<const unsigned char*>(mac.data()), mac.size());
}

std::string AmzDate(std::chrono::system_clock::time_point time) {
    // system_clock counts UTC, so the text below has the form YYYYMMDDTHHMMSSZ in UTC, and
    // fractions of a second are dropped.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    const auto day = std::chrono::floor<std::chrono::days>(seconds);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss clock(seconds - day);
    char text[40];
    std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

std::string CanonicalRequest(const TS3SignedRequest& request) {
    // The header block ends each line with "\n". The extra "\n" added after it leaves the blank
    // line that comes before the signed-header list.
    std::string text = request.method + "\n" + request.path + "\n" + CanonicalQuery(request.query) + "\n";
    for (const auto& [name, value] : CanonicalHeaders(request.headers)) text += name + ":" + value + "\n";
    text += "\n" + SignedHeaders(request.headers) + "\n" + request.payloadHash;
    return text;
}

std::string StringToSign(const TS3SignedRequest& request, const std::string& amzDate, const std::string& region,
                         const std::string& service) {
    return "AWS4-HMAC-SHA256\n" + amzDate + "\n" + Scope(amzDate, region, service) + "\n" +
           Sha256Hex(CanonicalRequest(request));
}

std::string Signature(const TS3SignedRequest& request, const TS3Credentials& credentials, const std::string& amzDate,
                      const std::string& region, const std::string& service) {
    // The secret is not used directly: prefixed with "AWS4", it is narrowed in turn by the day,
    // region, service and "aws4_request".
    std::string key = HmacRaw("AWS4" + credentials.secretKey, amzDate.substr(0, 8));
    key = HmacRaw(key, region);
    key = HmacRaw(key, service);
    key = HmacRaw(key, "aws4_request");
    return HmacSha256(key, StringToSign(request, amzDate, region, service));
}

void SignS3Request(TS3SignedRequest& request, const TS3Credentials& credentials, const std::string& region,
                   std::chrono::system_clock::time_point now) {
    const std::string amzDate = AmzDate(now);
    // These headers are added before Signature runs so the signature covers them; request.host and
    // request.payloadHash must already be set.
    request.headers.emplace_back("Host", request.host);
    request.headers.emplace_back("x-amz-date", amzDate);
    request.headers.emplace_back("x-amz-content-sha256", request.payloadHash);
    if (!credentials.sessionToken.empty()) request.headers.emplace_back("x-amz-security-token", credentials.sessionToken);
    const std::string signature = Signature(request, credentials, amzDate, region, "s3");
    // SignedHeaders is evaluated before Authorization joins the list, so it names exactly the
    // headers that were signed.
    request.headers.emplace_back("Authorization", "AWS4-HMAC-SHA256 Credential=" + credentials.accessKey + "/" +
                                                      Scope(amzDate, region, "s3") +
                                                      ", SignedHeaders=" + SignedHeaders(request.headers) +
                                                      ", Signature=" + signature);
}

}  // namespace quarnel
