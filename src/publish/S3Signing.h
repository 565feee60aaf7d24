// Signing requests to an S3 store (signature version 4): the canonical
// request, the string to sign and the Authorization field, and the encodings
// of keys and query parameters that the signature is computed over.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel {

struct TS3Credentials {
    std::string accessKey;
    std::string secretKey;
    // Of temporary credentials; empty for none.
    std::string sessionToken;
};

using THeaderList = std::vector<std::pair<std::string, std::string>>;

// A request as it is signed and sent. path is already encoded (S3EncodePath);
// query holds the parameters as they are, unencoded, in any order; headers
// are those the caller sends, every one of them signed.
struct TS3SignedRequest {
    std::string method;
    std::string host;  // with ":port" when it is not the scheme's own
    std::string path;
    THeaderList query;
    THeaderList headers;
    // Lowercase hex SHA-256 of the body.
    std::string payloadHash;
};

// Every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~) as %XX, uppercase;
// "/" too, unless keepSlash. A "+" is "%2B", never a blank; "~" stays as it is.
std::string S3Encode(std::string_view text, bool keepSlash);
// "/" followed by the key, each of its segments encoded.
std::string S3EncodePath(std::string_view key);
// The parameters encoded, sorted by name then value, joined with "&"; a
// parameter without a value is "name=".
std::string CanonicalQuery(const THeaderList& query);

// Lowercase hex SHA-256 and HMAC-SHA-256.
std::string Sha256Hex(std::string_view data);
std::string HmacSha256(std::string_view key, std::string_view data);

// "20150830T123600Z"
std::string AmzDate(std::chrono::system_clock::time_point time);

// The canonical request, with the headers lowercased, trimmed and sorted.
std::string CanonicalRequest(const TS3SignedRequest& request);
std::string StringToSign(const TS3SignedRequest& request, const std::string& amzDate, const std::string& region,
                         const std::string& service);
// The signature's hex digits.
std::string Signature(const TS3SignedRequest& request, const TS3Credentials& credentials, const std::string& amzDate,
                      const std::string& region, const std::string& service);

// Adds to request.headers what a signed S3 request carries: Host,
// x-amz-date, x-amz-content-sha256, x-amz-security-token with a session
// token, then Authorization, signed over all the others.
void SignS3Request(TS3SignedRequest& request, const TS3Credentials& credentials, const std::string& region,
                   std::chrono::system_clock::time_point now);

}  // namespace quarnel
