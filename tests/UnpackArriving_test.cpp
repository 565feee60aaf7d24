// An archive unpacked as it arrives, whose download starts over mid-body.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "net/TransferEngine.h"
#include "support/Bz2Fixture.h"
#include "support/Checks.h"
#include "support/MemoryStream.h"
#include "support/Zstd.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"
#include "update/UnpackArriving.h"

using namespace quarnel;
using namespace quarnel::test;
using Clock = std::chrono::steady_clock;

namespace {

struct StallsEnd {
    std::shared_ptr<ServedFile> file;
    ~StallsEnd() { file->EndStalls(); }
};

}  // namespace

// The first body holds still once the unpack has read part of it, then
// breaks off; the retry brings the file whole from its first byte: the
// unpack starts over with it and installs it, never a splice of the two.
TEST(UnpackArriving, ADownloadThatStartsOverMidBodyIsUnpackedAgainFromItsFirstByte) {
    const std::string before = Noise(300000, 1), after = Noise(300000, 2);
    struct Case {
        const char* what;
        // The server answers no ranges, so the retry cannot continue.
        bool noRanges;
        // The file changes on the server after the first answer, so the
        // retry's If-Range brings it whole.
        bool changes;
        // A zstd copy instead of a bzip2 archive.
        bool zstd;
    };
    for (const Case k : {Case{"ranges off", true, false, false}, Case{"file changed", false, true, false},
                         Case{"zstd copy, file changed", false, true, true}}) {
        SCOPED_TRACE(k.what);
        TempDir dir;
        TestHttpServer server;
        const auto packed = [&](const std::string& bytes) {
            if (!k.zstd) return Bz2Compress(bytes);
            MemoryStream source(bytes), copy;
            CompressZstd(source, copy, 1);
            return copy.Data();
        };
        auto served = std::make_shared<ServedFile>(packed(before));
        served->ranges = !k.noRanges;
        const StallsEnd stallsEnd{served};
        constexpr size_t kSent = 100000;
        const std::string installed = k.changes ? after : before;
        served->Push(ServedFile::Fault::Stall(kSent, k.changes ? std::optional(packed(after)) : std::nullopt));
        server.Serve("/a.bz2", served);

        TTransferSettings settings;
        settings.userAgent = "test";
        settings.retry.firstDelay = std::chrono::milliseconds(1);
        TTransferEngine engine(settings);
        const std::string archive = dir / "partial/a.bz2";
        const auto transfer = engine.Fetch({server.Url("/a.bz2"), archive, INT64_MAX, true});
        TTaskPool pool(2);
        TUnpackArriving unpack(pool, transfer, archive, dir / "a.bin", dir / "staging/",
                               TExpectedContent::Entry(static_cast<int64_t>(installed.size()), Md5Of(installed)), {},
                               {k.zstd ? TArchiveCoding::Zstd : TArchiveCoding::Bzip2, {}, 0});
        // The first body is read up to where it holds still before it breaks off.
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (unpack.Taken() < static_cast<int64_t>(kSent) && Clock::now() < deadline) std::this_thread::yield();
        ASSERT_EQ(unpack.Taken(), static_cast<int64_t>(kSent));
        served->EndStalls();

        EXPECT_TRUE(transfer->Result().complete) << transfer->Result().error;
        EXPECT_EQ(served->Requests().size(), 2u);
        ASSERT_NO_THROW(unpack.Finish()) << "the unpack as it arrived failed";
        EXPECT_EQ(unpack.Restarts(), 1);
        ASSERT_NO_THROW(unpack.Install());
        EXPECT_TRUE(dir.Read("a.bin") == installed);
    }
}
