#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "publish/ReleaseStore.h"
#include "publish/S3Client.h"
#include "publish/S3Settings.h"
#include "publish/S3Signing.h"
#include "publish/S3Store.h"
#include "release/ReleaseNames.h"
#include "support/TempDir.h"

using namespace quarnel;

namespace {

std::chrono::system_clock::time_point At(int year, unsigned month, unsigned day, int hour, int minute) {
    using namespace std::chrono;
    return sys_days(year_month_day(std::chrono::year(year), std::chrono::month(month), std::chrono::day(day))) +
           hours(hour) + minutes(minute);
}

const std::string kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

}  // namespace

// Keys and parameters are encoded as the signature is computed: "+" as %2B
// (never a blank), "~" as it is (a store refuses %7E), "/" kept in a key but
// %2F inside a parameter, and a parameter without a value as "name=".
TEST(S3Signing, EncodesKeysAndParametersAsTheyAreSigned) {
    EXPECT_EQ(S3EncodePath("objects/a+b~c d.zst"), "/objects/a%2Bb~c%20d.zst");
    EXPECT_EQ(S3EncodePath("data/\xC3\xA9t\xC3\xA9$.pak"), "/data/%C3%A9t%C3%A9%24.pak");
    EXPECT_EQ(CanonicalQuery({{"uploads", ""}}), "uploads=");
    EXPECT_EQ(CanonicalQuery({{"prefix", "game/objects/"}, {"list-type", "2"}}),
              "list-type=2&prefix=game%2Fobjects%2F");
    EXPECT_EQ(CanonicalQuery({{"uploadId", "a/b+c=="}, {"partNumber", "10"}, {"continuation-token", "x~y z"}}),
              "continuation-token=x~y%20z&partNumber=10&uploadId=a%2Fb%2Bc%3D%3D");
}

// Published signatures: AWS's signature test suite (service "service") and
// the S3 documentation's examples, which sign x-amz-content-sha256 too.
TEST(S3Signing, MatchesPublishedSignatures) {
    const TS3Credentials suite{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", ""};
    const TS3Credentials docs{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", ""};
    const std::string suiteDate = "20150830T123600Z";
    const std::string docsDate = "20130524T000000Z";
    const THeaderList suiteHeaders{{"Host", "example.amazonaws.com"}, {"X-Amz-Date", suiteDate}};
    const THeaderList docsHeaders{{"Host", "examplebucket.s3.amazonaws.com"},
                                  {"x-amz-date", docsDate},
                                  {"x-amz-content-sha256", kEmptyHash}};
    const std::string welcomeHash = Sha256Hex("Welcome to Amazon S3.");
    struct TCase {
        const char* name;
        TS3SignedRequest request;
        const TS3Credentials& credentials;
        std::string date;
        std::string service;
        std::string signature;
    };
    const TCase cases[] = {
        {"get-vanilla", {"GET", "", "/", {}, suiteHeaders, kEmptyHash}, suite, suiteDate, "service",
         "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
        {"query order", {"GET", "", "/", {{"Param2", "value2"}, {"Param1", "value1"}}, suiteHeaders, kEmptyHash},
         suite, suiteDate, "service", "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
        {"utf-8 path", {"GET", "", S3EncodePath("\xE1\x88\xB4"), {}, suiteHeaders, kEmptyHash}, suite, suiteDate,
         "service", "8318018e0b0f223aa2bbf98705b62bb787dc9c0e678f255a891fd03141be5d85"},
        {"post-vanilla", {"POST", "", "/", {}, suiteHeaders, kEmptyHash}, suite, suiteDate, "service",
         "5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b"},
        {"list objects", {"GET", "", "/", {{"prefix", "J"}, {"max-keys", "2"}}, docsHeaders, kEmptyHash}, docs,
         docsDate, "s3", "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
        {"empty value", {"GET", "", "/", {{"lifecycle", ""}}, docsHeaders, kEmptyHash}, docs, docsDate, "s3",
         "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
        {"put object",
         {"PUT",
          "",
          S3EncodePath("test$file.text"),
          {},
          {{"Host", "examplebucket.s3.amazonaws.com"},
           {"Date", "Fri, 24 May 2013 00:00:00 GMT"},
           {"x-amz-date", docsDate},
           {"x-amz-storage-class", "REDUCED_REDUNDANCY"},
           {"x-amz-content-sha256", welcomeHash}},
          welcomeHash},
         docs, docsDate, "s3", "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Signature(c.request, c.credentials, c.date, "us-east-1", c.service), c.signature) << c.name;
}

// What a signed request carries: every x-amz-* header it sends is signed,
// the session token among them, and the region is the one given.
TEST(S3Signing, SignsEveryHeaderItAdds) {
    TS3SignedRequest request{"PUT", "127.0.0.1:9000", "/bucket/a", {}, {{"Content-Type", "text/plain"}}, kEmptyHash};
    SignS3Request(request, {"key", "secret", "token"}, "quarnel-test", At(2026, 12, 14, 3, 36));
    std::map<std::string, std::string> headers(request.headers.begin(), request.headers.end());
    EXPECT_EQ(headers["x-amz-date"], "20261214T033600Z");
    EXPECT_EQ(headers["x-amz-content-sha256"], kEmptyHash);
    EXPECT_EQ(headers["x-amz-security-token"], "token");
    const std::string& authorization = headers["Authorization"];
    EXPECT_NE(authorization.find("Credential=key/20261214/quarnel-test/s3/aws4_request"), std::string::npos)
        << authorization;
    EXPECT_NE(authorization.find("SignedHeaders=content-type;host;x-amz-content-sha256;x-amz-date;"
                                 "x-amz-security-token,"),
              std::string::npos)
        << authorization;
}

// What the listing tells of a file decides whether it goes up; a file is
// read for its digest only when its size leaves the question open.
TEST(S3Store, OnlyWhatTheBucketLacksGoesUp) {
    const std::string copy = "objects/" + std::string(64, 'a') + ".zst";
    struct TCase {
        const char* what;
        std::string path;
        int64_t size;
        TStoredFile stored;
        std::string etag;  // the file's own
        bool holds;
        bool read;
    };
    const TCase cases[] = {
        {"content-named, same size", copy, 10, {10, "anything"}, "other", true, false},
        {"content-named, other size", copy, 10, {11, "x"}, "x", false, false},
        {"archive, same bytes", "data/a.pak.bz2", 10, {10, "0cc175b9c0f1b6a831c399e269772661"},
         "0cc175b9c0f1b6a831c399e269772661", true, true},
        {"archive, other bytes of the same size", "data/a.pak.bz2", 10, {10, "0cc175b9c0f1b6a831c399e269772661"},
         "92eb5ffee6ae2fec3ad71c777531578f", false, true},
        {"archive, other size", "data/a.pak.bz2", 10, {12, "x"}, "x", false, false},
        {"put in parts, the same parts", "big.pak.bz2", 40, {40, "6bc4ecf328180db648acc678fd631dff-3"},
         "6bc4ecf328180db648acc678fd631dff-3", true, true},
        {"put in parts of another size", "big.pak.bz2", 40, {40, "6bc4ecf328180db648acc678fd631dff-5"},
         "6bc4ecf328180db648acc678fd631dff-3", false, true},
        {"manifest changed", kManifestArchiveName, 300, {300, "aa"}, "bb", false, true},
        {"not an object of ours in objects/", "objects/notes.txt", 5, {5, "x"}, "y", false, true},
    };
    for (const TCase& c : cases) {
        bool read = false;
        EXPECT_EQ(S3Holds(c.path, c.size, c.stored,
                          [&] {
                              read = true;
                              return c.etag;
                          }),
                  c.holds)
            << c.what;
        EXPECT_EQ(read, c.read) << c.what;
    }
}

namespace {

// A store that records what is done to it, and fails the put of one path.
class TRecordingStore : public TReleaseStore {
public:
    std::map<std::string, TStoredFile> List() override { return {}; }
    bool Holds(const TPut&, const TStoredFile&) const override { return false; }
    void Put(const TPut& put, bool durable) override {
        if (put.path == failing) throw std::runtime_error("refused");
        const std::lock_guard lock(mutex);
        done.push_back((durable ? "put! " : "put ") + put.path);
    }
    bool Remove(const std::string& path) override {
        done.push_back("remove " + path);
        return true;
    }
    void Settle() override { done.push_back("settle"); }
    void SettleEntries() override { done.push_back("settle entries"); }
    unsigned Lanes() const override { return 4; }

    std::string failing;
    std::mutex mutex;
    std::vector<std::string> done;
};

TPublication Publication(bool signedRelease) {
    TPublication publication;
    for (const char* path : {"a.bz2", "objects/1.zst", "objects/2.zst", "b/c.bz2"})
        publication.content.push_back({path, path, {}, nullptr});
    publication.tail = [signedRelease] {
        TPublishTail tail;
        tail.manifest = TPut{kManifestArchiveName, kManifestArchiveName, {}, nullptr};
        if (signedRelease) tail.signature = TPut{kSignatureName, kSignatureName, {}, nullptr};
        else tail.removeSignature = true;
        tail.removals = {"objects/old.zst"};
        return tail;
    };
    return publication;
}

}  // namespace

// The content (in any order, several at once), then once it is lasting the
// manifest, its signature, and only then the removals.
TEST(PublishOrder, ContentThenManifestThenSignatureThenRemovals) {
    for (const bool signedRelease : {true, false}) {
        TRecordingStore store;
        PublishInOrder(store, Publication(signedRelease));
        ASSERT_EQ(store.done.size(), 9u);
        std::vector<std::string> content(store.done.begin(), store.done.begin() + 4);
        std::ranges::sort(content);
        EXPECT_EQ(content, (std::vector<std::string>{"put a.bz2", "put b/c.bz2", "put objects/1.zst",
                                                     "put objects/2.zst"}));
        const std::vector<std::string> rest(store.done.begin() + 4, store.done.end());
        EXPECT_EQ(rest, (std::vector<std::string>{"settle", std::string("put! ") + kManifestArchiveName,
                                                  signedRelease ? std::string("put! ") + kSignatureName
                                                                : std::string("remove ") + kSignatureName,
                                                  "settle entries", "remove objects/old.zst"}));
    }
}

// A content file refused: no manifest, no signature, nothing removed, so
// the store still names the release it held.
TEST(PublishOrder, AFailedPutStopsBeforeTheManifest) {
    TRecordingStore store;
    store.failing = "objects/2.zst";
    EXPECT_THROW(PublishInOrder(store, Publication(true)), std::runtime_error);
    for (const std::string& step : store.done) {
        EXPECT_EQ(step.find(kManifestArchiveName), std::string::npos) << step;
        EXPECT_FALSE(step.starts_with("remove")) << step;
        EXPECT_NE(step, "settle");
    }
}

// Where the bucket is and whose credentials reach it.
TEST(S3Settings, TakesTheConventionsOfS3Users) {
    test::TempDir dir;
    dir.Write("credentials", "[default]\naws_access_key_id = DEFAULTKEY\naws_secret_access_key = defaultsecret\n\n"
                             "[ci]\naws_access_key_id=CIKEY\naws_secret_access_key=ci/secret+1\n"
                             "aws_session_token = citoken\nregion = eu-north-1\n");
    std::map<std::string, std::string> env{{"AWS_SHARED_CREDENTIALS_FILE", dir / "credentials"}};
    const TEnvironment environment = [&](const std::string& name) -> std::optional<std::string> {
        const auto found = env.find(name);
        if (found == env.end()) return std::nullopt;
        return found->second;
    };

    TS3Location location = ResolveS3Location("s3://releases/game/live", {"http://127.0.0.1:8080/", "ci"}, environment);
    EXPECT_EQ(location.bucket, "releases");
    EXPECT_EQ(location.prefix, "game/live/");
    EXPECT_EQ(location.endpoint, "http://127.0.0.1:8080");
    EXPECT_EQ(location.credentials.accessKey, "CIKEY");
    EXPECT_EQ(location.credentials.secretKey, "ci/secret+1");
    EXPECT_EQ(location.credentials.sessionToken, "citoken");
    EXPECT_EQ(location.region, "eu-north-1");

    // No keys in the environment: the default profile; no region anywhere: us-east-1.
    location = ResolveS3Location("s3://releases", {}, environment);
    EXPECT_EQ(location.prefix, "");
    EXPECT_EQ(location.endpoint, "");
    EXPECT_EQ(location.credentials.accessKey, "DEFAULTKEY");
    EXPECT_EQ(location.region, "us-east-1");

    // The environment's keys, endpoint and region.
    env.insert({{"AWS_ACCESS_KEY_ID", "ENVKEY"},
                {"AWS_SECRET_ACCESS_KEY", "envsecret"},
                {"AWS_SESSION_TOKEN", "envtoken"},
                {"AWS_DEFAULT_REGION", "ap-south-1"},
                {"AWS_ENDPOINT_URL", "https://store.example"}});
    location = ResolveS3Location("s3://releases/", {}, environment);
    EXPECT_EQ(location.credentials.accessKey, "ENVKEY");
    EXPECT_EQ(location.credentials.sessionToken, "envtoken");
    EXPECT_EQ(location.region, "ap-south-1");
    EXPECT_EQ(location.endpoint, "https://store.example");
    env["AWS_REGION"] = "quarnel-test";
    EXPECT_EQ(ResolveS3Location("s3://releases", {}, environment).region, "quarnel-test");

    for (const char* url : {"s3://", "s3:///prefix", "http://releases", "s3://Bad Bucket/x"})
        EXPECT_THROW(ResolveS3Location(url, {}, environment), Exception) << url;
    EXPECT_THROW(ResolveS3Location("s3://releases", {"ftp://store", ""}, environment), Exception);
    EXPECT_THROW(ResolveS3Location("s3://releases", {"", "missing"}, environment), Exception);
}
