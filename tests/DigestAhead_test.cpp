#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "support/md5.h"
#include "update/DigestAhead.h"

#include <stop_token>

#include "platform/Exceptions.h"

using namespace quarnel;
using namespace quarnel::test;

namespace {

// Files of many sizes, some entries without a file and some whose file is
// missing, so helpers and the taking thread race over uneven work.
struct Files {
    TempDir dir;
    std::vector<std::string> paths;

    explicit Files(int count) {
        for (int i = 0; i < count; ++i) {
            const std::string name = std::to_string(i) + ".bin";
            if (i % 11 == 5) {
                paths.emplace_back();
            } else if (i % 13 == 7) {
                paths.push_back(dir / "missing");
            } else {
                dir.Write(name, std::string(static_cast<size_t>(i * 7919 % 200000), static_cast<char>(i)));
                paths.push_back(dir / name);
            }
        }
    }
};

}  // namespace

TEST(DigestAhead, EveryEntryGetsItsOwnFilesDigestWhateverTheHelpers) {
    const Files files(400);
    TTaskPool pool(3);
    for (const unsigned helpers : {0u, 1u, 3u}) {
        TDigestAhead digests(files.paths, pool, helpers);
        for (size_t i = 0; i < files.paths.size(); ++i) {
            if (files.paths[i].empty()) continue;
            ASSERT_EQ(digests.Take(i), DigestToHex(DigestFile(files.paths[i]))) << i << " with " << helpers;
        }
    }
}

TEST(DigestAhead, AWalkThatStopsEarlyEndsItsHelpers) {
    const Files files(400);
    TTaskPool pool(3);
    TDigestAhead digests(files.paths, pool, 3);
    EXPECT_EQ(digests.Take(0), DigestToHex(DigestFile(files.paths[0])));
}

// A stopped run gets no digest: the entry in hand and those ahead end at
// once, however large their files, and nothing passes for a file's digest.
TEST(DigestAhead, AStopEndsTheDigestsAndTakesNone) {
    const Files files(400);
    TTaskPool pool(3);
    std::stop_source stop;
    TDigestAhead digests(files.paths, pool, 3, stop.get_token());
    EXPECT_EQ(digests.Take(1), DigestToHex(DigestFile(files.paths[1])));
    stop.request_stop();
    EXPECT_THROW(digests.Take(2), ECancelled);
    EXPECT_EQ(DigestFile(files.paths[3], stop.get_token()), DigestFile(files.dir / "missing"))
        << "a digest cut short is that of no file";
}
