/*
 * Speaks to an S3-compatible store over one reused curl handle. Connection signs each request,
 * sends it, repeats it while no answer comes or the store asks, and turns any other refusal into
 * ES3Error with advice from S3Advice. List walks paged listings, and PutFile sends a file in one
 * PUT or, above kS3PartSize, as a multipart upload that takes up an upload an earlier run left,
 * skipping parts already held with the same bytes. Each stretch of a file is read once for both
 * the SHA-256 the signature covers and the MD5 its ETag is checked against. ExpectedETag gives the
 * ETag the store would hold for a file.
 */
#include "publish/S3Client.h"

#include <curl/curl.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>
#include <vector>

#include "net/CurlGlobal.h"
#include "platform/FileHandle.h"
#include "release/ReleaseNames.h"
#include "support/md5.h"
#include "text/Translate.h"

namespace quarnel {

namespace {

// DigestRange reads at most this much per step, and every caller's piece buffer is this size.
constexpr size_t kPiece = 1 << 20;
// Tries of one request that got no answer, or one the store asked to repeat.
constexpr int kTries = 5;

// Let unique_ptr free the curl handle and header list on every path out, exceptions included.
struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Lowers ASCII A–Z only, so the result does not depend on the locale; used on header names and
// ETags.
std::string Lower(std::string text) {
    std::ranges::transform(text, text.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

// The text of an XML element's content with its five entities and numeric
// references made characters again.
std::string XmlText(std::string_view raw) {
    std::string text;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '&') {
            text += raw[i];
            continue;
        }
        // At '&', the entity's name runs to the next ';'. For "&amp;", entity is "amp", and i
        // jumps to the ';' so the loop's ++i resumes after it.
        const size_t end = raw.find(';', i);
        if (end == std::string_view::npos) {
            // An '&' with no ';' after it is kept as written, with everything that follows.
            text += raw.substr(i);
            break;
        }
        const std::string_view entity = raw.substr(i + 1, end - i - 1);
        if (entity == "amp") text += '&';
        else if (entity == "lt") text += '<';
        else if (entity == "gt") text += '>';
        else if (entity == "quot") text += '"';
        else if (entity == "apos") text += '\'';
        else if (entity.starts_with('#')) {
            // "#x41" parses "41" in base 16, giving 65, and "#233" parses "233" in base 10.
            const bool hex = entity.size() > 1 && (entity[1] == 'x' || entity[1] == 'X');
            const unsigned long code = std::stoul(std::string(entity.substr(hex ? 2 : 1)), nullptr, hex ? 16 : 10);
            // UTF-8 of the code point.
            if (code < 0x80) {
                text += static_cast<char>(code);
            } else if (code < 0x800) {
                // Two bytes for code points below 0x800. For 233 (0xE9): 0xC0|3 = 0xC3, then
                // 0x80|0x29 = 0xA9.
                text += static_cast<char>(0xC0 | (code >> 6));
                text += static_cast<char>(0x80 | (code & 0x3F));
            } else if (code < 0x10000) {
                text += static_cast<char>(0xE0 | (code >> 12));
                text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                text += static_cast<char>(0x80 | (code & 0x3F));
            } else {
                text += static_cast<char>(0xF0 | (code >> 18));
                text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
                text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                text += static_cast<char>(0x80 | (code & 0x3F));
            }
        } else {
            // An entity that is neither named here nor numeric, such as "&nbsp;", is copied with
            // its '&' and ';'.
            text += raw.substr(i, end - i + 1);
        }
        i = end;
    }
    return text;
}

// The raw contents of every <tag>...</tag> in xml, in order. The store's
// answers are flat enough for this: no element holds one of its own name.
std::vector<std::string_view> Elements(std::string_view xml, const std::string& tag) {
    std::vector<std::string_view> found;
    const std::string open = "<" + tag + ">";
    const std::string close = "</" + tag + ">";
    // Each search starts past the previous closing tag, so sibling elements come out in document
    // order; an opening tag with no closing tag ends the search.
    for (size_t at = xml.find(open); at != std::string_view::npos; at = xml.find(open, at)) {
        const size_t start = at + open.size();
        const size_t end = xml.find(close, start);
        if (end == std::string_view::npos) break;
        found.push_back(xml.substr(start, end - start));
        at = end + close.size();
    }
    return found;
}

std::string Field(std::string_view xml, const std::string& tag) {
    const std::vector<std::string_view> found = Elements(xml, tag);
    // Only the first match counts; an absent element and an empty one both give "".
    return found.empty() ? std::string() : XmlText(found.front());
}

std::string Unquoted(std::string etag) {
    // One pair of surrounding quotes is dropped and the rest lowered, so "\"9B2C\"" becomes "9b2c"
    // and compares equal to the lowercase hex of a digest.
    if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') etag = etag.substr(1, etag.size() - 2);
    return Lower(etag);
}

std::string Hex(const unsigned char* bytes, size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        // High nibble first: byte 0xAF gives "af".
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

// A stretch of a file: its SHA-256 (what the request is signed over) and MD5
// (what the store's ETag of it is), read in one pass.
struct TPartDigests {
    std::string sha256;
    std::string md5;
    Digest md5Bytes{};
};

TPartDigests DigestRange(TNativeFile fd, const std::string& path, int64_t offset, int64_t length,
                         std::vector<char>& piece) {
    // Every stretch seeks first, as the same handle is read for each part in turn and again by the
    // upload.
    if (!Seek(fd, offset)) throw EReadError("Cannot read file \"" + path + "\". " + SysErrorMessage(LastError()));
    crypto_hash_sha256_state sha;
    crypto_hash_sha256_init(&sha);
    DigestContext md5;
    DigestInit(md5);
    for (int64_t left = length; left > 0;) {
        const int64_t got = ReadSome(fd, piece.data(), static_cast<size_t>(std::min<int64_t>(left, kPiece)));
        // Zero before length bytes are in means the file has shrunk since its size was taken; a
        // mid-read change would otherwise send bytes the signature was not made over.
        if (got <= 0) {
            throw EReadError("Cannot read file \"" + path + "\". " +
                             (got < 0 ? SysErrorMessage(LastError()) : "It is shorter than it was."));
        }
        crypto_hash_sha256_update(&sha, reinterpret_cast<const unsigned char*>(piece.data()),
                                  static_cast<unsigned long long>(got));
        // got never exceeds kPiece, so the narrowing to uint32_t keeps its value.
        DigestUpdate(md5, piece.data(), static_cast<uint32_t>(got));
        left -= got;
    }
    TPartDigests digests;
    std::array<unsigned char, crypto_hash_sha256_BYTES> shaBytes{};
    crypto_hash_sha256_final(&sha, shaBytes.data());
    digests.sha256 = Hex(shaBytes.data(), shaBytes.size());
    // The raw MD5 bytes are kept as well, since a multipart ETag is a digest of the parts' raw
    // digests.
    DigestFinal(md5, digests.md5Bytes);
    digests.md5 = DigestToHex(digests.md5Bytes);
    return digests;
}

// Where a request's body comes from: text, or a stretch of an open file.
struct TBody {
    // With fd at kNoFile the body is text; otherwise it is length bytes from offset, and sha256
    // must hold their digest, as Once signs with it instead of hashing.
    std::string text;
    TNativeFile fd = kNoFile;
    int64_t offset = 0;
    int64_t length = 0;
    std::string sha256;
};

struct TResponse {
    // Zero means no HTTP answer arrived, which Send treats as worth another try.
    long status = 0;
    std::string body;
    std::string etag;
};

}  // namespace

bool ParseS3Url(const std::string& url, TS3Location& location) {
    constexpr std::string_view kScheme = "s3://";
    if (!url.starts_with(kScheme)) return false;
    const std::string rest = url.substr(kScheme.size());
    const size_t slash = rest.find('/');
    location.bucket = rest.substr(0, slash);
    location.prefix = slash == std::string::npos ? "" : rest.substr(slash + 1);
    while (location.prefix.starts_with('/')) location.prefix.erase(0, 1);
    if (!location.prefix.empty() && !location.prefix.ends_with('/')) location.prefix += '/';
    // location is filled even when false comes back; a bucket of upper case letters or other signs
    // is refused.
    return !location.bucket.empty() &&
           std::ranges::all_of(location.bucket, [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
           });
}

// Turns a store error code into a hint of what to change; an unknown code is named with its
// status, and with no code only the status is shown.
std::string S3Advice(long status, const std::string& code) {
    if (code == "SignatureDoesNotMatch")
        return Tr("the store refused the signature (%1): check AWS_SECRET_ACCESS_KEY, the region (AWS_REGION) and "
                  "this machine's clock",
                  {code});
    if (code == "RequestTimeTooSkewed")
        return Tr("the store refused the request's time (%1): set this machine's clock right", {code});
    if (code == "InvalidAccessKeyId")
        return Tr("the store knows no such access key (%1): check AWS_ACCESS_KEY_ID or --profile", {code});
    if (code == "NoSuchBucket")
        return Tr("the bucket does not exist (%1): create it, or check its name and --endpoint", {code});
    if (code == "AccessDenied")
        return Tr("the store denied access (%1): give these credentials the right to list, put and delete objects in "
                  "the bucket",
                  {code});
    if (code == "AuthorizationHeaderMalformed")
        return Tr("the store refused the request's region (%1): set AWS_REGION to the bucket's", {code});
    if (!code.empty()) return Tr("the store refused the request (%1, HTTP %2)", {code, std::to_string(status)});
    return Tr("the store answered HTTP %1", {std::to_string(status)});
}

class TS3Client::Connection {
public:
    explicit Connection(const TS3Location& location) : location_(location) {
        // curl's global setup comes first, before any handle is made.
        if (const CURLcode init = CurlGlobalInit(); init != CURLE_OK)
            throw ES3Error(curl_easy_strerror(init), 0, {});
        easy_.reset(curl_easy_init());
        if (!easy_) throw ES3Error(curl_easy_strerror(CURLE_OUT_OF_MEMORY), 0, {});
        // Without an endpoint the bucket is part of the host name and the path starts at the key.
        if (location_.endpoint.empty()) {
            scheme_ = "https://";
            host_ = location_.bucket + ".s3." + location_.region + ".amazonaws.com";
        } else {
            const size_t colon = location_.endpoint.find("://");
            scheme_ = location_.endpoint.substr(0, colon + 3);
            host_ = location_.endpoint.substr(colon + 3);
            while (host_.ends_with('/')) host_.pop_back();
            bucketPath_ = "/" + location_.bucket;
        }
    }

    // Sends the request, again while no answer came or the store asks for
    // it again; raises ES3Error for any other answer than 2xx.
    TResponse Send(const std::string& method, const std::string& key, const THeaderList& query,
                   const THeaderList& headers, const TBody& body, const std::string& what) {
        // Up to kTries attempts; a 2xx answer returns at once, even on the last one.
        for (int attempt = 1;; ++attempt) {
            std::string failure;
            TResponse response = Once(method, key, query, headers, body, failure);
            // The error code is read only from non-2xx bodies, where the store puts its Error
            // document.
            const std::string code = response.status >= 300 ? Field(response.body, "Code") : "";
            // Only no answer, a 5xx, or the store's own RequestTimeout or SlowDown are repeated;
            // any other refusal raises on the first try.
            const bool again = response.status == 0 || response.status >= 500 || code == "RequestTimeout" ||
                               code == "SlowDown";
            if (response.status >= 200 && response.status < 300) return response;
            if (!again || attempt == kTries) {
                // With no answer, curl's or the reader's failure is the cause; otherwise the
                // advice from the status and code.
                const std::string cause = response.status == 0 ? failure : S3Advice(response.status, code);
                throw ES3Error(what + ": " + cause, response.status, code);
            }
            // Backing off gives a busy store room, and a dropped connection time to come back.
            std::this_thread::sleep_for(std::chrono::milliseconds(250) * (1 << attempt));
        }
    }

    // The object's address for messages: bucket, prefix and key; an empty key names the prefix.
    std::string What(const std::string& key) const {
        return "s3://" + location_.bucket + "/" + location_.prefix + key;
    }

    const TS3Location& Location() const { return location_; }

private:
    TResponse Once(const std::string& method, const std::string& key, const THeaderList& query,
                   const THeaderList& headers, const TBody& body, std::string& failure) {
        TS3SignedRequest request;
        request.method = method;
        request.host = host_;
        // An empty key names the bucket itself.
        request.path = bucketPath_ + (key.empty() ? "" : S3EncodePath(location_.prefix + key));
        if (request.path.empty()) request.path = "/";
        request.query = query;
        request.headers = headers;
        // Text bodies are hashed here on each attempt; file bodies come with their digest already
        // taken in DigestRange.
        request.payloadHash = body.fd != kNoFile ? body.sha256 : Sha256Hex(body.text);
        // Signed at each attempt's own time, so a retry after backing off carries a fresh time.
        SignS3Request(request, location_.credentials, location_.region, std::chrono::system_clock::now());

        const std::string canonicalQuery = CanonicalQuery(request.query);
        // The URL carries the query in the same canonical form the signature was made over.
        const std::string url = scheme_ + host_ + request.path + (canonicalQuery.empty() ? "" : "?" + canonicalQuery);
        CURL* easy = easy_.get();
        // The handle is reused across requests; the reset clears the last request's options while
        // its open connections stay for reuse.
        curl_easy_reset(easy);
        std::array<char, CURL_ERROR_SIZE> errorBuffer{};
        // Once any option fails, set does nothing more and perform is skipped, so rc keeps the
        // first failure.
        CURLcode rc = SetRequestOptions(easy, url, kUserAgent, THttpTimeouts{}, errorBuffer.data());
        auto set = [&](CURLoption option, auto value) {
            if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
        };
        // A redirection would carry the signature to another address, where it is not good.
        set(CURLOPT_FOLLOWLOCATION, 0L);
        // The key is sent as it was signed.
        set(CURLOPT_PATH_AS_IS, 1L);
        std::unique_ptr<curl_slist, ListDeleter> list;
        auto add = [&](const std::string& line) {
            // curl_slist_append returns the list's head, NULL on failure with the old list left
            // whole, so the old head is released before reset to keep the nodes grown still holds
            // from being freed.
            curl_slist* grown = curl_slist_append(list.get(), line.c_str());
            if (grown == nullptr) throw std::bad_alloc();
            (void)list.release();
            list.reset(grown);
        };
        for (const auto& [name, value] : request.headers) add(name + ": " + value);
        // Each part is sent at once: waiting for "100 Continue" costs a round trip.
        add("Expect:");
        // An empty value drops curl's own header of that name, as with Expect above.
        add("Accept:");
        set(CURLOPT_HTTPHEADER, list.get());

        TResponse response;
        // The reader's count starts at zero on each attempt, with the file seeked back to offset
        // below, so a retry sends the stretch from its start.
        TReader reader{body, 0, {}};
        if (body.fd != kNoFile) {
            if (!Seek(body.fd, body.offset)) {
                failure = SysErrorMessage(LastError());
                return response;
            }
            set(CURLOPT_UPLOAD, 1L);
            set(CURLOPT_READFUNCTION, &TReader::Read);
            set(CURLOPT_READDATA, static_cast<void*>(&reader));
            set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.length));
        } else if (method == "PUT") {
            set(CURLOPT_UPLOAD, 1L);
            set(CURLOPT_READFUNCTION, &TReader::Read);
            set(CURLOPT_READDATA, static_cast<void*>(&reader));
            set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.text.size()));
        } else if (method == "POST") {
            set(CURLOPT_POST, 1L);
            set(CURLOPT_POSTFIELDS, body.text.c_str());
            set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.text.size()));
        } else if (method != "GET") {
            set(CURLOPT_CUSTOMREQUEST, method.c_str());
            // A HEAD answer has no body, so curl is told not to wait for one.
            if (method == "DELETE" || method == "HEAD") set(CURLOPT_NOBODY, method == "HEAD" ? 1L : 0L);
        }
        set(CURLOPT_WRITEFUNCTION, &OnBody);
        set(CURLOPT_WRITEDATA, static_cast<void*>(&response));
        set(CURLOPT_HEADERFUNCTION, &OnHeader);
        set(CURLOPT_HEADERDATA, static_cast<void*>(&response));
        if (rc == CURLE_OK) rc = curl_easy_perform(easy);
        if (rc != CURLE_OK) {
            failure = errorBuffer[0] != '\0' ? std::string(errorBuffer.data()) : curl_easy_strerror(rc);
            // An aborted read leaves curl only a generic message, so the reader's own reason is
            // preferred.
            if (!reader.failure.empty()) failure = reader.failure;
            return TResponse{};
        }
        // The status is read only after a completed transfer; on failure an empty response with
        // status 0 goes back.
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
        return response;
    }

    struct TReader {
        const TBody& body;
        int64_t sent;
        std::string failure;

        // curl's read callback: fills buffer with the body's next bytes, returning how many were
        // put in.
        static size_t Read(char* buffer, size_t size, size_t count, void* self) {
            auto& reader = *static_cast<TReader*>(self);
            const TBody& body = reader.body;
            const int64_t total = body.fd != kNoFile ? body.length : static_cast<int64_t>(body.text.size());
            // With 100 bytes in total and 60 sent, a 64-byte request gets 40; once all are sent,
            // want is 0 and returning 0 ends the body.
            const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size * count),
                                                                      total - reader.sent));
            if (want == 0) return 0;
            if (body.fd == kNoFile) {
                std::copy_n(body.text.data() + reader.sent, want, buffer);
                reader.sent += static_cast<int64_t>(want);
                return want;
            }
            const int64_t got = ReadSome(body.fd, buffer, want);
            if (got <= 0) {
                reader.failure = got < 0 ? SysErrorMessage(LastError()) : "The file is shorter than it was.";
                // Aborting stops the transfer, and the reason is kept for Once to report.
                return CURL_READFUNC_ABORT;
            }
            reader.sent += got;
            return static_cast<size_t>(got);
        }
    };

    // Bodies are kept whole in memory up to kMaxBody; returning fewer bytes than curl handed over
    // makes it end the transfer.
    static size_t OnBody(char* data, size_t size, size_t count, void* self) {
        auto& response = *static_cast<TResponse*>(self);
        // Answers are listings and errors: small. Anything past this is not read.
        constexpr size_t kMaxBody = 16 << 20;
        if (response.body.size() + size * count > kMaxBody) return 0;
        response.body.append(data, size * count);
        return size * count;
    }

    // A line "ETag: \"ABC\"\r\n" has its name matched in any case, blanks and line end trimmed,
    // then quotes dropped and case lowered, giving "abc".
    static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
        auto& response = *static_cast<TResponse*>(self);
        const std::string_view line(data, size * count);
        if (line.size() > 5 && Lower(std::string(line.substr(0, 5))) == "etag:") {
            std::string value(line.substr(5));
            value.erase(0, value.find_first_not_of(" \t"));
            value.erase(value.find_last_not_of(" \t\r\n") + 1);
            response.etag = Unquoted(value);
        }
        return size * count;
    }

    TS3Location location_;
    std::unique_ptr<CURL, EasyDeleter> easy_;
    std::string scheme_;
    std::string host_;
    std::string bucketPath_;
};

// The client owns its connection, so one client's requests run one at a time.
TS3Client::TS3Client(const TS3Location& location) : connection_(std::make_unique<Connection>(location)) {}

TS3Client::~TS3Client() = default;

// Walks every page of the bucket listing under the prefix, keyed by path relative to the prefix,
// with size and unquoted ETag.
std::map<std::string, TS3Object> TS3Client::List() {
    std::map<std::string, TS3Object> objects;
    const std::string& prefix = connection_->Location().prefix;
    std::string token;
    for (;;) {
        // list-type 2 asks for the listing paged by continuation token.
        THeaderList query{{"list-type", "2"}, {"prefix", prefix}};
        if (!token.empty()) query.emplace_back("continuation-token", token);
        const TResponse response = connection_->Send("GET", "", query, {}, {}, connection_->What(""));
        for (const std::string_view entry : Elements(response.body, "Contents")) {
            const std::string key = Field(entry, "Key");
            // With prefix "rel/", key "rel/objects/ab" is stored as "objects/ab"; a key not under
            // the prefix is passed over.
            if (!key.starts_with(prefix)) continue;
            objects[key.substr(prefix.size())] = {std::stoll(Field(entry, "Size")), Unquoted(Field(entry, "ETag"))};
        }
        token = Field(response.body, "NextContinuationToken");
        // The walk stops when the store says the listing is complete, or names no token to go on
        // from.
        if (Field(response.body, "IsTruncated") != "true" || token.empty()) return objects;
    }
}

// key is relative to the prefix, as List returns it.
void TS3Client::Delete(const std::string& key) {
    connection_->Send("DELETE", key, {}, {}, {}, connection_->What(key));
}

// Sends a file as the object key with the given headers, raising EFOpenError if it cannot be
// opened, EReadError if reading fails, and ES3Error if the store refuses or holds other bytes.
void TS3Client::PutFile(const std::string& key, const std::string& path, const std::string& contentType,
                        const std::string& cacheControl) {
    int64_t size = 0;
    const FileHandle file = OpenRegularFile(path, size);
    if (!file) throw EFOpenError("Cannot open file \"" + path + "\". " + SysErrorMessage(LastError()));
    const std::string what = connection_->What(key);
    const THeaderList headers{{"Content-Type", contentType}, {"Cache-Control", cacheControl}};
    std::vector<char> piece(kPiece);
    // Up to one part's size goes in one PUT, whose ETag is the MD5 of the bytes.
    if (size <= kS3PartSize) {
        const TPartDigests digests = DigestRange(file.Get(), path, 0, size, piece);
        const TResponse response =
            connection_->Send("PUT", key, {}, headers, {{}, file.Get(), 0, size, digests.sha256}, what);
        // An answer without an ETag is taken as it is; one naming other bytes raises.
        if (!response.etag.empty() && response.etag != digests.md5)
            throw ES3Error(what + ": " + Tr("the store holds other bytes than were sent; sync again"), response.status, {});
        return;
    }

    // An upload of this key that an interrupted sync left is taken up: the
    // parts it holds with the file's bytes are not sent again.
    std::string uploadId;
    std::map<int, TS3Object> held;
    {
        // The uploads prefix matches longer keys too, so the exact key is compared; if several
        // match, the last listed is taken up.
        const TResponse uploads =
            connection_->Send("GET", "", {{"uploads", ""}, {"prefix", connection_->Location().prefix + key}}, {}, {},
                              what);
        for (const std::string_view upload : Elements(uploads.body, "Upload"))
            if (Field(upload, "Key") == connection_->Location().prefix + key) uploadId = Field(upload, "UploadId");
    }
    if (!uploadId.empty()) {
        try {
            std::string marker;
            for (;;) {
                THeaderList query{{"uploadId", uploadId}};
                if (!marker.empty()) query.emplace_back("part-number-marker", marker);
                // Parts are listed a page at a time, from the marker the previous page named.
                const TResponse parts = connection_->Send("GET", key, query, {}, {}, what);
                for (const std::string_view part : Elements(parts.body, "Part"))
                    held[std::stoi(Field(part, "PartNumber"))] = {std::stoll(Field(part, "Size")),
                                                                   Unquoted(Field(part, "ETag"))};
                marker = Field(parts.body, "NextPartNumberMarker");
                if (Field(parts.body, "IsTruncated") != "true" || marker.empty()) break;
            }
        } catch (const ES3Error& e) {
            // An upload completed or aborted since it was listed: a new one.
            if (e.Code() != "NoSuchUpload") throw;
            // A cleared upload id makes the code below start a fresh upload with no parts held.
            uploadId.clear();
            held.clear();
        }
    }
    if (uploadId.empty()) {
        // Content-Type and Cache-Control go with the start of the upload; the part PUTs carry
        // none.
        const TResponse started = connection_->Send("POST", key, {{"uploads", ""}}, headers, {}, what);
        uploadId = Field(started.body, "UploadId");
        if (uploadId.empty()) throw ES3Error(what + ": " + Tr("the store named no upload"), started.status, {});
    }
    std::string complete = "<CompleteMultipartUpload>";
    int number = 1;
    // Parts are numbered from 1. For a size of two parts' worth plus one byte, parts 1 and 2 are
    // full and part 3 holds one byte.
    for (int64_t offset = 0; offset < size; offset += kS3PartSize, ++number) {
        const int64_t length = std::min(kS3PartSize, size - offset);
        const TPartDigests digests = DigestRange(file.Get(), path, offset, length, piece);
        const auto found = held.find(number);
        // A held part is reused only when both its size and MD5 match this stretch; otherwise it
        // is sent again under the same number.
        if (found == held.end() || found->second.size != length || found->second.etag != digests.md5) {
            const TResponse response =
                connection_->Send("PUT", key, {{"partNumber", std::to_string(number)}, {"uploadId", uploadId}}, {},
                                  {{}, file.Get(), offset, length, digests.sha256}, what);
            if (!response.etag.empty() && response.etag != digests.md5)
                throw ES3Error(what + ": " + Tr("the store holds other bytes than were sent; sync again"),
                               response.status, {});
        }
        // Every part is named in the completion, reused ones included, each with its quoted MD5 as
        // the ETag.
        complete += "<Part><PartNumber>" + std::to_string(number) + "</PartNumber><ETag>\"" + digests.md5 +
                    "\"</ETag></Part>";
    }
    complete += "</CompleteMultipartUpload>";
    const TResponse done = connection_->Send("POST", key, {{"uploadId", uploadId}}, {}, {complete, kNoFile, 0, 0, {}}, what);
    // The answer to a completion can be an error inside a 200.
    if (const std::string code = Field(done.body, "Code"); !code.empty())
        throw ES3Error(what + ": " + S3Advice(done.status, code), done.status, code);
}

// Computes the ETag the store would give path once it was put by PutFile with the same part size.
std::string ExpectedETag(const std::string& path) {
    int64_t size = 0;
    const FileHandle file = OpenRegularFile(path, size);
    if (!file) throw EFOpenError("Cannot open file \"" + path + "\". " + SysErrorMessage(LastError()));
    std::vector<char> piece(kPiece);
    // One part: the plain MD5 of the bytes, as for a single PUT.
    if (size <= kS3PartSize) return DigestRange(file.Get(), path, 0, size, piece).md5;
    DigestContext all;
    DigestInit(all);
    int parts = 0;
    // Several parts: the MD5 of the parts' raw MD5s in order, then "-" and the count, so a file of
    // two parts plus one byte ends in "-3".
    for (int64_t offset = 0; offset < size; offset += kS3PartSize, ++parts) {
        const TPartDigests digests =
            DigestRange(file.Get(), path, offset, std::min(kS3PartSize, size - offset), piece);
        DigestUpdate(all, digests.md5Bytes.data(), static_cast<uint32_t>(digests.md5Bytes.size()));
    }
    Digest digest{};
    DigestFinal(all, digest);
    return DigestToHex(digest) + "-" + std::to_string(parts);
}

}  // namespace quarnel
