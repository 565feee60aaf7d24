/*
 * Checks that the write-behind stream hands every byte to its target in order, passes a failing
 * target's error back to the writer, and can be destroyed without Finish. Each test builds a
 * MemoryStream or LimitedSink target, a two-thread TTaskPool and a TWriteBehind over both. It
 * feeds pieces through WriteBuffer and then inspects what reached the target.
 */
#include <gtest/gtest.h>

#include <string>

#include "concurrency/TaskPool.h"
#include "platform/Exceptions.h"
#include "support/MemoryStream.h"
#include "support/WriteBehind.h"

using namespace quarnel;
using namespace quarnel::test;

namespace {

// Takes bytes up to a limit, then refuses, as a full disk or a checked sink does.
class LimitedSink : public MemoryStream {
public:
    explicit LimitedSink(size_t limit) : limit_(limit) {}
    int32_t Write(const void* buffer, int32_t count) override {
        // The check comes before anything is appended, so a refused piece leaves Data() unchanged
        // and never above the limit.
        if (Data().size() + static_cast<size_t>(count) > limit_) throw EWriteError("no room");
        return MemoryStream::Write(buffer, count);
    }

private:
    size_t limit_;
};

std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    // i * 131 alone repeats every 256 bytes. Adding i / 4093 shifts the pattern every 4093 bytes,
    // so a dropped, repeated or swapped piece changes the content.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + i / 4093);
    return bytes;
}

}  // namespace

TEST(WriteBehind, EveryByteReachesTheTargetInOrder) {
    // Pieces of odd sizes, across the hand-over size, and nothing at all.
    for (const size_t size : {size_t{0}, size_t{1}, size_t{1} << 20, (size_t{9} << 20) + 12345}) {
        const std::string bytes = Pattern(size);
        MemoryStream target;
        TTaskPool pool(2);
        {
            TWriteBehind behind(target, pool);
            // Piece sizes run 1, 8, 57, 400, 2801, 19608, 137257, 60779 and on, each step*7 %
            // 300007 + 1, so every piece stays below 300008 bytes.
            for (size_t at = 0, step = 1; at < size; at += step, step = step * 7 % 300007 + 1) {
                // The last piece is clipped to what is left. With size 1 the loop runs once with a
                // single byte, and with size 0 it never runs.
                const size_t piece = std::min(step, size - at);
                behind.WriteBuffer(bytes.data() + at, static_cast<int32_t>(piece));
            }
            behind.Finish();
        }
        // Checked only after the writer is destroyed, so whatever it still held has been handed
        // over or dropped by then.
        EXPECT_TRUE(target.Data() == bytes) << size;
    }
}

TEST(WriteBehind, ATargetThatFailsStopsTheWriterWithItsError) {
    const std::string bytes = Pattern(size_t{40} << 20);
    LimitedSink target(size_t{3} << 20);
    TTaskPool pool(2);
    TWriteBehind behind(target, pool);
    // The writer learns of it at a later piece or at the finish, never later.
    EXPECT_THROW(
        {
            for (size_t at = 0; at < bytes.size(); at += 65536) behind.WriteBuffer(bytes.data() + at, 65536);
            behind.Finish();
        },
        EWriteError);
    // 40 MiB go to a 3 MiB sink in 64 KiB pieces. The sink refuses before storing, so it never
    // holds more than its limit.
    EXPECT_LE(target.Data().size(), size_t{3} << 20);
}

TEST(WriteBehind, AWriterThatGivesUpDoesNotWaitForTheRest) {
    const std::string bytes = Pattern(size_t{3} << 20);
    MemoryStream target;
    TTaskPool pool(2);
    {
        TWriteBehind behind(target, pool);
        // Finish is never called, so the destructor alone ends the writer.
        behind.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    EXPECT_LE(target.Data().size(), bytes.size());
    // Whatever length arrived, possibly none, it must be a prefix of the input with nothing
    // reordered or invented.
    EXPECT_EQ(target.Data(), bytes.substr(0, target.Data().size()));
}
