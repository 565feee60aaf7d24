/*
 * Tests TTransferEngine against loopback servers: the suite's TestHttpServer with ServedFile
 * faults that cut, fail or stall an answer, a TLS server built on httplib, and nginx speaking
 * HTTP/2. Each test sets up content and faults, calls Fetch with a URL and a target path, and
 * reads the TTransfer's Result, comparing its status, counts and error with the files left on
 * disk. ServedFile's request log shows which Range header each try sent and from which client
 * port. The cases cover resuming or restarting broken tries, which answers are retried and how
 * long to wait, stalls and deadlines, partials kept for a later engine, shared connections, a
 * shared rate limit, cancelling and certificate trust.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include <httplib.h>

#include "net/TransferEngine.h"
#include "platform/Process.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"

using namespace quarnel;
using namespace quarnel::test;
using Strings = std::vector<std::string>;
using Fault = ServedFile::Fault;

namespace {

// Bytes that differ all along, so that a piece joined at the wrong place shows.
std::string Pattern(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    // Each byte takes bits from high up in x, which a multiply and add step on, so nearby bytes
    // differ and each seed gives content of its own.
    for (uint32_t i = 0, x = seed; i < size; ++i, x = x * 1103515245 + 12345) bytes[i] = static_cast<char>(x >> 23);
    return bytes;
}

// Short connect and stall timeouts and a 1 ms first retry delay keep failing tries from slowing
// the suite.
TTransferSettings QuickSettings() {
    TTransferSettings settings;
    settings.userAgent = "test";
    settings.timeouts.connect = std::chrono::seconds(2);
    settings.timeouts.lowSpeedTime = std::chrono::seconds(2);
    settings.retry.firstDelay = std::chrono::milliseconds(1);
    return settings;
}

// The Range header of each request, in order; an empty string is a request without one.
Strings Ranges(const ServedFile& file) {
    Strings ranges;
    for (const auto& request : file.Requests()) ranges.push_back(request.range);
    return ranges;
}

// HTTPS needs openssl for the test authority and the server library built
// with TLS, which the Linux build has.
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
// A certificate authority of the test's own and a server certificate for
// 127.0.0.1 that it signed: ca.pem, server.pem and server.key in dir.
void MakeCertificates(const TempDir& dir) {
    const std::string ec = "ec_paramgen_curve:prime256v1";
    dir.Write("server.ext", "subjectAltName=IP:127.0.0.1\n");
    const std::vector<std::vector<std::string>> steps = {
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", dir / "ca.key", "-out",
         dir / "ca.pem", "-days", "2", "-subj", "/CN=Test authority"},
        {"openssl", "req", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", dir / "server.key", "-out",
         dir / "server.csr", "-subj", "/CN=127.0.0.1"},
        {"openssl", "x509", "-req", "-in", dir / "server.csr", "-CA", dir / "ca.pem", "-CAkey", dir / "ca.key",
         "-out", dir / "server.pem", "-days", "2", "-extfile", dir / "server.ext"},
    };
    // A failing step ends the function and names the openssl subcommand; the ASSERT leaves only
    // this function, so callers check with ASSERT_NO_FATAL_FAILURE.
    for (const auto& step : steps) ASSERT_EQ(RunWithInput(step, ""), 0) << step[1];
}

// A loopback https server whose certificate the test authority signed.
class TlsServer {
public:
    explicit TlsServer(const TempDir& certificates)
        : server_((certificates / "server.pem").c_str(), (certificates / "server.key").c_str()) {
        // Binding before the thread starts listening fixes the port, so Url works as soon as the
        // constructor returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    // stop must come before join, or join would wait on a listen that never returns.
    ~TlsServer() {
        server_.stop();
        thread_.join();
    }
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    httplib::SSLServer& Server() { return server_; }
    std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

private:
    httplib::SSLServer server_;
    int port_ = -1;
    std::thread thread_;
};

// nginx serving folder over https with HTTP/2 on a loopback port, as one
// process in the background, for as long as the object lives.
class Http2Server {
public:
    static constexpr const char* kProgram = "/usr/sbin/nginx";

    Http2Server(const TempDir& certificates, const std::string& folder) {
        {
            // The RefusingPort is gone by the end of this block, leaving its port number for nginx
            // to bind.
            const RefusingPort free;
            port_ = free.Port();
        }
        // The pid file, error log and every temporary path point into dir_; daemon on with
        // master_process off makes nginx one process running in the background.
        const std::string temp = dir_ / "temp";
        dir_.Write("nginx.conf", "daemon on; master_process off; pid " + (dir_ / "nginx.pid") + ";\n" +
                                     "error_log " + (dir_ / "error.log") + " warn;\n" +
                                     "events { worker_connections 16; }\n" + "http { access_log off;\n" +
                                     "client_body_temp_path " + temp + "; proxy_temp_path " + temp +
                                     "; fastcgi_temp_path " + temp + "; uwsgi_temp_path " + temp +
                                     "; scgi_temp_path " + temp + ";\n" + "server { listen 127.0.0.1:" +
                                     std::to_string(port_) + " ssl http2;\n" + "ssl_certificate " +
                                     (certificates / "server.pem") + "; ssl_certificate_key " +
                                     (certificates / "server.key") + ";\n" + "root " + folder + "; } }\n");
        // The program returns once its port listens and it runs on its own.
        started_ = RunWithInput(Command({}), "") == 0;
    }
    // Only a server that started is told to stop.
    ~Http2Server() {
        if (started_) RunWithInput(Command({"-s", "stop"}), "");
    }
    Http2Server(const Http2Server&) = delete;
    Http2Server& operator=(const Http2Server&) = delete;

    bool Started() const { return started_; }
    std::string Log() const { return dir_.Read("error.log"); }
    std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

private:
    // -p sets the prefix folder, -e the error log and -c the configuration; extra arguments such
    // as -s stop follow them.
    std::vector<std::string> Command(const std::vector<std::string>& more) const {
        std::vector<std::string> command{kProgram, "-p", dir_.Path().string(), "-e", dir_ / "error.log",
                                         "-c", dir_ / "nginx.conf"};
        command.insert(command.end(), more.begin(), more.end());
        return command;
    }

    TempDir dir_;
    int port_ = -1;
    bool started_ = false;
};
#endif

}  // namespace

TEST(TransferEngine, BrokenTriesContinueWhereTheyStoppedOrStartOverWhenTheyMust) {
    const std::string v1 = Pattern(100000, 1), v2 = Pattern(90000, 2);
    // transferred counts every try's body. A cut at 30000 and a resume of 70000 make 100000;
    // without ranges the retry starts over, 30000 + 100000 = 130000; with the file replaced by the
    // 90000-byte v2, 30000 + 90000 = 120000, so when If-Range is not heeded the range of the new
    // file adds nothing and a third whole request follows. Each 5xx or 429 answer adds its 4-byte
    // body, the "busy" the next test saves.
    const struct {
        const char* what;
        std::vector<Fault> faults;
        bool ranges, heedIfRange;
        std::string result;
        int64_t transferred;
        int resumed;
        Strings requests;
    } cases[] = {
        {"cut, then continued", {Fault::Cut(30000)}, true, true, v1, 100000, 1, {"", "bytes=30000-"}},
        {"cut twice, continued twice", {Fault::Cut(30000), Fault::Cut(20000)}, true, true, v1, 100000, 2,
         {"", "bytes=30000-", "bytes=50000-"}},
        {"a reset before any byte", {Fault::Cut(0)}, true, true, v1, 100000, 0, {"", ""}},
        {"no ranges: starts over", {Fault::Cut(30000)}, false, true, v1, 130000, 0, {"", ""}},
        {"replaced between tries", {Fault::Cut(30000, v2)}, true, true, v2, 120000, 0,
         {"", "bytes=30000-"}},
        {"replaced, If-Range not heeded", {Fault::Cut(30000, v2)}, true, false, v2, 120000, 0,
         {"", "bytes=30000-", ""}},
        {"503, then the file", {Fault::Status(503)}, true, true, v1, 100000 + 4, 0, {"", ""}},
        {"500 and 429, then the file", {Fault::Status(500), Fault::Status(429)}, true, true, v1, 100000 + 8, 0,
         {"", "", ""}},
    };
    for (const auto& k : cases) {
        TestHttpServer server;
        auto file = std::make_shared<ServedFile>(v1);
        file->ranges = k.ranges;
        file->heedIfRange = k.heedIfRange;
        for (const auto& fault : k.faults) file->Push(fault);
        server.Serve("/a.bz2", file);
        TempDir dir;
        TTransferEngine engine(QuickSettings());
        const auto transfer = engine.Fetch({server.Url("/a.bz2"), dir / "a.bz2"});
        const TTransferResult& result = transfer->Result();
        EXPECT_TRUE(result.complete) << k.what << ": " << result.error;
        // A 206 is expected only when a try resumed; a restart ends with a full 200.
        EXPECT_EQ(result.status, k.resumed > 0 ? 206 : 200) << k.what;
        // EXPECT_TRUE on the comparison keeps a failure from printing both 100000-byte strings.
        EXPECT_TRUE(dir.Read("a.bz2") == k.result) << k.what;
        EXPECT_EQ(result.size, static_cast<int64_t>(k.result.size())) << k.what;
        EXPECT_EQ(result.bytesTransferred, k.transferred) << k.what;
        // The engine's count over the line, for the speed shown, sees every try's body too.
        EXPECT_EQ(engine.LineBytes(), k.transferred) << k.what;
        EXPECT_EQ(result.resumed, k.resumed) << k.what;
        EXPECT_EQ(Ranges(*file), k.requests) << k.what;
    }
}

TEST(TransferEngine, AnswersOtherThan5xxAnd429AreNotRetriedAndSpentRetriesEndWithTheLastTry) {
    TestHttpServer server;
    server.Respond("/missing", 404, "no such file");
    server.Respond("/forbidden", 403, "go away");
    auto busy = std::make_shared<ServedFile>("never reached");
    for (int i = 0; i < 4; ++i) busy->Push(Fault::Status(503));
    server.Serve("/busy", busy);
    auto cut = std::make_shared<ServedFile>(Pattern(50000, 3));
    for (int i = 0; i < 4; ++i) cut->Push(Fault::Cut(1000));
    server.Serve("/cut", cut);
    // The 404 and 403 bodies are saved as complete after one try; four 503s take four tries and
    // keep the last body; four cuts of 1000 each resume, leaving the first 4000 bytes and an
    // incomplete 206.
    const struct {
        const char* path;
        long status;
        int tries;
        bool complete;
        std::string body;
    } cases[] = {
        {"/missing", 404, 1, true, "no such file"},
        {"/forbidden", 403, 1, true, "go away"},
        {"/busy", 503, 4, true, "busy"},
        {"/cut", 206, 4, false, Pattern(4000, 3)},
    };
    TTransferEngine engine(QuickSettings());
    for (const auto& k : cases) {
        TempDir dir;
        const auto transfer = engine.Fetch({server.Url(k.path), dir / "file"});
        const TTransferResult& result = transfer->Result();
        EXPECT_EQ(result.status, k.status) << k.path;
        EXPECT_EQ(result.tries, k.tries) << k.path;
        EXPECT_EQ(result.complete, k.complete) << k.path;
        EXPECT_TRUE(result.answered) << k.path;
        EXPECT_TRUE(dir.Read("file") == k.body) << k.path;
    }
    // No fifth request follows the last 503.
    EXPECT_EQ(busy->Requests().size(), 4u);
}

// A lone server is asked again; one that another server can stand in for
// has answered by refusing, and is not.
TEST(TransferEngine, AnUnreachableServerIsTriedAgainUnlessSpareAndLeavesNothing) {
    RefusingPort nowhere;
    // The lone server is tried four times, the spare one once; neither leaves a file.
    for (const auto& [spare, tries] : {std::pair{false, 4}, std::pair{true, 1}}) {
        SCOPED_TRACE(spare ? "spare" : "lone");
        TempDir dir;
        TTransferEngine engine(QuickSettings());
        TTransferRequest request{"http://127.0.0.1:" + std::to_string(nowhere.Port()) + "/a", dir / "a"};
        request.spare = spare;
        const auto transfer = engine.Fetch(std::move(request));
        const TTransferResult& result = transfer->Result();
        EXPECT_FALSE(result.answered);
        EXPECT_EQ(result.tries, tries);
        // "onnect" matches the error whether it writes Connect or connect.
        EXPECT_NE(result.error.find("onnect"), std::string::npos) << result.error;
        EXPECT_FALSE(std::filesystem::exists(dir / "a"));
    }
}

TEST(TransferEngine, RetryAfterIsFollowedUpToItsBound) {
    TestHttpServer server;
    auto file = std::make_shared<ServedFile>("content");
    // Retry-After asks for 1 s, then 3600 s; both are held to the 300 ms bound, so three requests
    // come, spaced by it.
    file->Push(Fault::Status(503, "1"));
    file->Push(Fault::Status(429, "3600"));
    server.Serve("/a", file);
    TempDir dir;
    TTransferSettings settings = QuickSettings();
    settings.retry.maxRetryAfter = std::chrono::milliseconds(300);
    TTransferEngine engine(settings);
    EXPECT_TRUE(engine.Fetch({server.Url("/a"), dir / "a"})->Result().complete);
    const auto requests = file->Requests();
    ASSERT_EQ(requests.size(), 3u);
    // Each wait is the bound, far above the policy's own delays.
    for (size_t i = 1; i < 3; ++i) {
        const auto waited = requests[i].time - requests[i - 1].time;
        EXPECT_GE(waited, std::chrono::milliseconds(300)) << i;
        EXPECT_LT(waited, std::chrono::seconds(1)) << i;
    }
}

TEST(TransferEngine, RetryWaitsAndDownloadsAtOnceStayWithinTheirBounds) {
    TRetryPolicy policy;
    policy.firstDelay = std::chrono::minutes(4);
    // A retryAfter of -1 stands for none. Delays double from firstDelay up to five minutes, so 8
    // minutes becomes 5 and 20 failures stay at 5; a huge Retry-After is held to 30 s, which gives
    // way to the policy's own 4 minutes here and wins over 10 ms below.
    const struct {
        int failures;
        int64_t retryAfter;
        std::chrono::milliseconds wait;
    } waits[] = {
        {1, -1, std::chrono::minutes(4)},
        {2, -1, std::chrono::minutes(5)},     // doubled past the bound
        {20, -1, std::chrono::minutes(5)},
        {1, 1000000, std::chrono::minutes(4)},  // the server's wish held to 30 s
    };
    for (const auto& w : waits) EXPECT_EQ(RetryDelay(policy, w.failures, w.retryAfter), w.wait) << w.failures;
    policy.firstDelay = std::chrono::milliseconds(10);
    EXPECT_EQ(RetryDelay(policy, 1, 1000000), std::chrono::seconds(30));

    // In these cases at least one transfer is allowed, and the count stops at kMaxTransfers even
    // for INT64_MAX open files.
    const struct {
        int64_t openFiles;
        unsigned transfers;
    } limits[] = {{0, 1}, {64, 1}, {256, 64}, {1024, kMaxTransfers}, {INT64_MAX, kMaxTransfers}};
    for (const auto& l : limits) EXPECT_EQ(TransfersAllowed(l.openFiles), l.transfers) << l.openFiles;
}

TEST(TransferEngine, ARetryAfterBeyondTheBoundIsTold) {
    TestHttpServer server;
    auto file = std::make_shared<ServedFile>("content");
    file->Push(Fault::Status(503, "86400"));
    server.Serve("/a", file);
    TempDir dir;
    TTransferSettings settings = QuickSettings();
    settings.retry.maxRetryAfter = std::chrono::milliseconds(1);
    TTransferEngine engine(settings);
    const TTransferResult result = engine.Fetch({server.Url("/a"), dir / "a"})->Result();
    EXPECT_TRUE(result.complete);
    // The server's 86400 is reported in retryAfterCut, while the wait was held to 1 ms and the
    // fetch still completed.
    EXPECT_EQ(result.retryAfterCut, 86400);
}

// A server that sends a byte now and then, for as long as the client listens.
void Trickle(TestHttpServer& server, const std::string& path, std::chrono::milliseconds every) {
    server.Get(path, [every](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/octet-stream", [every](size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for(every);
            // Returning false once the client stops reading ends the chunked answer.
            return sink.is_writable() && sink.write("t", 1);
        });
    });
}

TEST(TransferEngine, ATransferSlowerThanTheFloorIsAStallAndIsRetried) {
    TestHttpServer server;
    // A byte every 20 ms is about 50 bytes a second.
    Trickle(server, "/slow", std::chrono::milliseconds(20));
    TempDir dir;
    TTransferSettings settings = QuickSettings();
    settings.timeouts.lowSpeedTime = std::chrono::seconds(1);
    // One retry makes two tries, each ended as too slow after the one-second window.
    settings.retry.retries = 1;
    TTransferEngine engine(settings);
    const TTransferResult result = engine.Fetch({server.Url("/slow"), dir / "slow"})->Result();
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(result.tries, 2);
    EXPECT_NE(result.error.find("too slow"), std::string::npos) << result.error;
}

TEST(TransferEngine, ATransferPastItsDeadlineFailsWhateverItBrought) {
    TestHttpServer server;
    Trickle(server, "/slow", std::chrono::milliseconds(5));
    TempDir dir;
    TTransferSettings settings = QuickSettings();
    // A floor of 1 byte a second keeps the trickle of about 200 bytes a second from counting as a
    // stall, so only the deadline 300 ms after the start can end it.
    settings.timeouts.lowSpeedLimit = 1;
    TTransferEngine engine(settings);
    const auto started = std::chrono::steady_clock::now();
    const TTransferResult result =
        engine.Fetch({server.Url("/slow"), dir / "slow", INT64_MAX, false, started + std::chrono::milliseconds(300)})
            ->Result();
    EXPECT_FALSE(result.answered);
    EXPECT_EQ(result.error, "it took longer than allowed");
    // The deadline must end the transfer well within 2 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    // Nothing of the body is left behind.
    EXPECT_TRUE(dir.Files().empty());
}

TEST(TransferEngine, AKeptPartialIsContinuedByALaterEngineUnlessItCannotBe) {
    const std::string content = Pattern(80000, 4);
    for (const bool ranges : {true, false}) {
        TestHttpServer server;
        auto file = std::make_shared<ServedFile>(content);
        file->ranges = ranges;
        file->Push(Fault::Cut(25000));
        server.Serve("/a.bz2", file);
        TempDir dir;
        // The partial/ folder does not exist yet, so the engine has to make it.
        const std::string target = dir / "partial/a.bz2";
        TTransferSettings settings = QuickSettings();
        // With no retries the cut at 25000 ends the first engine's fetch.
        settings.retry.retries = 0;
        {
            TTransferEngine killed(settings);
            EXPECT_FALSE(killed.Fetch({server.Url("/a.bz2"), target, INT64_MAX, true})->Result().complete);
        }
        // Only a file whose server answers ranges is worth keeping.
        ASSERT_EQ(std::filesystem::exists(target), ranges);
        TTransferEngine next(QuickSettings());
        const TTransferResult result = next.Fetch({server.Url("/a.bz2"), target, INT64_MAX, true})->Result();
        EXPECT_TRUE(result.complete) << ranges;
        // With ranges the second engine fetches 80000 - 25000 = 55000 bytes; without them the
        // whole 80000.
        EXPECT_EQ(result.bytesTransferred, ranges ? 55000 : 80000) << ranges;
        // TakeDownloaded moves the finished file to its final name, which is then the only file.
        TakeDownloaded(target, dir / "a.bz2");
        EXPECT_TRUE(dir.Read("a.bz2") == content) << ranges;
        EXPECT_EQ(dir.Files(), Strings{"a.bz2"}) << ranges;
    }
}

TEST(TransferEngine, TransfersShareConnections) {
    TestHttpServer server;
    std::vector<std::shared_ptr<ServedFile>> files;
    for (int i = 0; i < 12; ++i) {
        files.push_back(std::make_shared<ServedFile>(Pattern(5000, i)));
        server.Serve("/f" + std::to_string(i), files.back());
    }
    TempDir dir;
    TTransferEngine engine(QuickSettings());
    // One after another: one connection (the test server ends one after
    // five requests); then all at once: one each at most.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(engine.Fetch({server.Url("/f" + std::to_string(i)), dir / std::to_string(i)})->Result().complete);
    std::vector<std::shared_ptr<TTransfer>> together;
    for (int i = 5; i < 12; ++i)
        together.push_back(engine.Fetch({server.Url("/f" + std::to_string(i)), dir / std::to_string(i)}));
    for (const auto& transfer : together) EXPECT_TRUE(transfer->Result().complete);
    std::set<int> first, all;
    for (int i = 0; i < 5; ++i)
        for (const auto& request : files[static_cast<size_t>(i)]->Requests()) first.insert(request.remotePort);
    for (const auto& file : files)
        for (const auto& request : file->Requests()) all.insert(request.remotePort);
    EXPECT_EQ(first.size(), 1u);
    // At most one port for the first five plus one for each of the seven run together, since the
    // first connection ended after five requests.
    EXPECT_LE(all.size(), 8u);
}

TEST(TransferEngine, TheRateLimitHoldsForAllTransfersTogether) {
    TestHttpServer server;
    for (int i = 0; i < 4; ++i) server.Respond("/f" + std::to_string(i), 200, Pattern(100000, i), "application/octet-stream");
    TempDir dir;
    TTransferSettings settings = QuickSettings();
    // At this rate one transfer alone would take 100 ms, so the 300 ms below shows the limit is
    // shared.
    settings.maxRate = 1000000;
    TTransferEngine engine(settings);
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<TTransfer>> transfers;
    for (int i = 0; i < 4; ++i)
        transfers.push_back(engine.Fetch({server.Url("/f" + std::to_string(i)), dir / std::to_string(i)}));
    for (const auto& transfer : transfers) EXPECT_TRUE(transfer->Result().complete);
    // 400,000 bytes at 1,000,000 a second, less the first burst.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
}

// Each transfer's share of a low rate is under the speed floor; paused by
// the limit, it is slow, not stalled.
TEST(TransferEngine, ATransferHeldByTheRateLimitIsNoStall) {
    TestHttpServer server;
    for (int i = 0; i < 3; ++i) server.Respond("/f" + std::to_string(i), 200, Pattern(1200, i), "application/octet-stream");
    TempDir dir;
    TTransferSettings settings = QuickSettings();
    settings.timeouts.lowSpeedTime = std::chrono::seconds(1);
    settings.retry.retries = 0;
    // 3 × 1200 = 3600 bytes at 1500 a second take about 2.4 s, about 500 a second each, longer
    // than the 1 s window; with no retries a stall would fail the test.
    settings.maxRate = 1500;
    TTransferEngine engine(settings);
    std::vector<std::shared_ptr<TTransfer>> transfers;
    for (int i = 0; i < 3; ++i)
        transfers.push_back(engine.Fetch({server.Url("/f" + std::to_string(i)), dir / std::to_string(i)}));
    for (const auto& transfer : transfers) EXPECT_TRUE(transfer->Result().complete) << transfer->Result().error;
}

TEST(TransferEngine, ACancelledTransferEndsAndKeepsOnlyWhatCanBeContinued) {
    TestHttpServer server;
    server.Stall("/stall", std::string(5000, 's'), 10000);
    TempDir dir;
    TTransferEngine engine(QuickSettings());
    const auto transfer = engine.Fetch({server.Url("/stall"), dir / "s", INT64_MAX, true});
    // WaitForChange returns once progress differs from the count passed, so Cancel meets a
    // transfer already receiving.
    transfer->WaitForChange(0);
    transfer->Cancel();
    EXPECT_EQ(transfer->Result().error, "cancelled");
    EXPECT_FALSE(transfer->Result().answered);
    EXPECT_TRUE(dir.Files().empty()) << "no entity tag: nothing to continue";
}

// The engine sleeps until something is due; a cancel or a stop wakes it, so
// a stalled transfer ends at once rather than at curl's next timer.
TEST(TransferEngine, AStopCancelsEveryTransferAtOnceThoseFetchedLaterToo) {
    TestHttpServer server;
    auto served = std::make_shared<ServedFile>(std::string(10000, 'k'));
    server.Serve("/kept", served);
    served->Push(ServedFile::Fault::Stall(4000));
    server.Stall("/stall", std::string(5000, 's'), 10000);
    TempDir dir;
    std::stop_source stop;
    TTransferSettings settings = QuickSettings();
    // A 60 s stall window leaves only the stop to end the stalled transfers.
    settings.timeouts.lowSpeedTime = std::chrono::seconds(60);
    {
        TTransferEngine engine(settings, stop.get_token());
        const auto kept = engine.Fetch({server.Url("/kept"), dir / "k", INT64_MAX, true});
        const auto other = engine.Fetch({server.Url("/stall"), dir / "s", INT64_MAX, true});
        // Waits until the kept transfer holds the 4000 bytes served before its stall, or has
        // ended.
        for (int64_t got = 0; got < 4000 && !kept->Done();) got = kept->WaitForChange(got);
        other->WaitForChange(0);
        const auto requested = std::chrono::steady_clock::now();
        stop.request_stop();
        for (const auto& transfer : {kept, other}) EXPECT_EQ(transfer->Result().error, "cancelled");
        // The stop must end both within a second.
        EXPECT_LT(std::chrono::steady_clock::now() - requested, std::chrono::seconds(1));
        // A fetch made after the stop is cancelled at once.
        const auto later = engine.Fetch({server.Url("/kept"), dir / "later", INT64_MAX, true});
        EXPECT_EQ(later->Result().error, "cancelled");
        served->EndStalls();
    }
    // The one with an entity tag stays for later, with what identifies it.
    EXPECT_EQ(dir.Files(), (Strings{"k", "k.resume"}));
    // Only the kept transfer leaves its 4000 bytes, beside a .resume file; the other two leave
    // nothing.
    EXPECT_EQ(dir.Read("k"), std::string(4000, 'k'));
}

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
TEST(TransferEngine, HttpsIsTrustedOnlyThroughTheAuthoritiesGiven) {
    TempDir certificates;
    ASSERT_NO_FATAL_FAILURE(MakeCertificates(certificates));
    TlsServer server(certificates);
    const std::string body = Pattern(200000, 7);
    server.Server().Get("/a.bz2", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(body, "application/octet-stream");
    });
    TempDir dir;
    const struct {
        const char* what;
        std::string caFile;
        bool complete;
    } cases[] = {
        {"the test authority", certificates / "ca.pem", true},
        {"the system's authorities", "", false},
    };
    // The system's authorities do not include the test authority, so the second case must fail on
    // the certificate after a single try.
    for (const auto& k : cases) {
        TTransferSettings settings = QuickSettings();
        settings.caFile = k.caFile;
        TTransferEngine engine(settings);
        const TTransferResult result = engine.Fetch({server.Url("/a.bz2"), dir / "a.bz2"})->Result();
        EXPECT_EQ(result.complete, k.complete) << k.what << ": " << result.error;
        if (k.complete) {
            EXPECT_TRUE(dir.Read("a.bz2") == body) << k.what;
            // This server offers no HTTP/2, so the engine keeps to HTTP/1.1.
            EXPECT_EQ(result.httpVersion, "1.1") << k.what;
        } else {
            EXPECT_NE(result.error.find("certificate"), std::string::npos) << k.what << ": " << result.error;
            EXPECT_EQ(result.tries, 1) << k.what << ": an untrusted server is not tried again";
            EXPECT_TRUE(dir.Files().empty()) << k.what;
        }
    }
}

TEST(TransferEngine, AnHttpsServerThatOffersHttp2IsSpokenToOverIt) {
    if (!std::filesystem::exists(Http2Server::kProgram)) GTEST_SKIP() << "no nginx to serve HTTP/2";
    TempDir certificates;
    ASSERT_NO_FATAL_FAILURE(MakeCertificates(certificates));
    TempDir served;
    std::vector<std::string> bodies;
    for (int i = 0; i < 6; ++i) {
        bodies.push_back(Pattern(static_cast<size_t>(50000 + i * 1000), static_cast<uint32_t>(i)));
        served.Write(std::to_string(i) + ".bz2", bodies.back());
    }
    const Http2Server server(certificates, served.Path().string());
    // On failure nginx's error log is shown.
    ASSERT_TRUE(server.Started()) << server.Log();
    TTransferSettings settings = QuickSettings();
    settings.caFile = certificates / "ca.pem";
    TTransferEngine engine(settings);
    TempDir dir;
    std::vector<std::shared_ptr<TTransfer>> transfers;
    // All six are fetched together, each expected over HTTP/2.
    for (size_t i = 0; i < bodies.size(); ++i)
        transfers.push_back(engine.Fetch({server.Url("/" + std::to_string(i) + ".bz2"), dir / std::to_string(i)}));
    for (size_t i = 0; i < bodies.size(); ++i) {
        const TTransferResult& result = transfers[i]->Result();
        EXPECT_TRUE(result.complete) << i << ": " << result.error;
        EXPECT_EQ(result.httpVersion, "2") << i;
        EXPECT_TRUE(dir.Read(std::to_string(i)) == bodies[i]) << i;
    }
}
#endif
