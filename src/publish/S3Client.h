// Requests to a bucket of an S3 store, signed, over libcurl: listing,
// putting a file (in parts when it is large, taking up what an interrupted
// upload left) and deleting.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/Exceptions.h"
#include "publish/S3Signing.h"

namespace quarnel {

// Where the bucket is and how to reach it.
struct TS3Location {
    std::string bucket;
    // Prepended to every key: "" or ending in "/".
    std::string prefix;
    // "http://host:port" of a store other than AWS's, addressed by path
    // (ENDPOINT/BUCKET/KEY); empty for AWS's own, addressed by name
    // (BUCKET.s3.REGION.amazonaws.com).
    std::string endpoint;
    std::string region = "us-east-1";
    TS3Credentials credentials;
};

// "s3://BUCKET[/PREFIX]" taken apart into location's bucket and prefix;
// false for anything else.
bool ParseS3Url(const std::string& url, TS3Location& location);

// An object as the bucket's listing shows it.
struct TS3Object {
    int64_t size = 0;
    // Without its quotes, lowercase: the MD5 of an object put whole; of one
    // put in parts, the MD5 of its parts' MD5s, "-" and the count of parts.
    std::string etag;
};

// Objects larger than this go up in parts of this size.
inline constexpr int64_t kS3PartSize = int64_t(16) << 20;

// A request the store refused, or that never got an answer.
class ES3Error : public Exception {
public:
    ES3Error(const std::string& message, long status, std::string code)
        : Exception(message), status_(status), code_(std::move(code)) {}
    long Status() const { return status_; }
    // The store's error code ("SignatureDoesNotMatch"); empty without one.
    const std::string& Code() const { return code_; }

private:
    long status_;
    std::string code_;
};

// What to do about a refusal, for the person: one line that names the code.
std::string S3Advice(long status, const std::string& code);

// The ETag that an upload of the file at path by PutFile gives it: its MD5,
// or for a file over kS3PartSize the MD5 of its parts' MD5s with "-N".
std::string ExpectedETag(const std::string& path);

// One connection's worth of requests; one per thread.
class TS3Client {
public:
    explicit TS3Client(const TS3Location& location);
    ~TS3Client();
    TS3Client(const TS3Client&) = delete;
    TS3Client& operator=(const TS3Client&) = delete;

    // Every object under the location's prefix, by key without the prefix.
    std::map<std::string, TS3Object> List();
    // Puts the file at path under key with these header values; a file over
    // kS3PartSize in parts, read from the file one part at a time.
    void PutFile(const std::string& key, const std::string& path, const std::string& contentType,
                 const std::string& cacheControl);
    void Delete(const std::string& key);

private:
    class Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace quarnel
