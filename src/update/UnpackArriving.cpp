#include "update/UnpackArriving.h"

#include <algorithm>
#include <atomic>
#include <optional>

#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "platform/Stream.h"
#include "support/WriteBehind.h"

namespace quarnel {

namespace {

// The transfer's file started over: what was read is not the file any more.
class EStartedOver : public EReadError {
public:
    EStartedOver() : EReadError("the download started over") {}
};

// The file a transfer is still writing, read as its bytes arrive, within
// one generation of the file.
class TArrivingStream : public TStream {
public:
    // fileName is the file transfer writes; it must exist. Reads the
    // generation seen.
    TArrivingStream(const TTransfer& transfer, const std::string& fileName, const TTransferProgress& seen,
                    std::atomic<int64_t>& taken);

    // The bytes that have arrived, up to count, waiting for one at least;
    // 0 only at the end of a transfer that completed. Raises EReadError when
    // the transfer fails, EStartedOver when its file starts over.
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void*, int32_t) override { return 0; }
    // Tells the position only.
    int64_t Seek64(int64_t offset, uint16_t origin) override;

private:
    const TTransfer& transfer_;
    TFileStream file_;
    const uint32_t generation_;
    int64_t position_ = 0;
    std::atomic<int64_t>& taken_;
};

TArrivingStream::TArrivingStream(const TTransfer& transfer, const std::string& fileName,
                                 const TTransferProgress& seen, std::atomic<int64_t>& taken)
    // The transfer keeps writing, so the file is shared with it.
    : transfer_(transfer),
      file_(fileName, fmOpenRead | fmShareDenyNone),
      generation_(seen.generation),
      taken_(taken) {
    taken_ = 0;
}

int32_t TArrivingStream::Read(void* buffer, int32_t count) {
    for (TTransferProgress seen = transfer_.Progress(); count > 0; seen = transfer_.WaitForProgress(seen)) {
        if (seen.generation != generation_) throw EStartedOver();
        // Within a generation a try may go back and write the same bytes again.
        if (seen.received > position_) {
            const auto piece = static_cast<int32_t>(std::min<int64_t>(count, seen.received - position_));
            // The bytes may be of a newer file than the one seen, or gone
            // with it; the generation, looked at after the read, tells.
            try {
                file_.ReadBuffer(buffer, piece);
            } catch (const Exception&) {
                if (transfer_.Progress().generation != generation_) throw EStartedOver();
                throw;
            }
            if (transfer_.Progress().generation != generation_) throw EStartedOver();
            position_ += piece;
            taken_ = position_;
            return piece;
        }
        if (seen.done) {
            const TTransferResult& result = transfer_.Result();
            if (!result.complete) throw EReadError("the download failed: " + result.error);
            break;
        }
    }
    return 0;
}

int64_t TArrivingStream::Seek64(int64_t offset, uint16_t origin) {
    if (offset != 0 || origin != soCurrent) throw EInvalidOperation("an arriving file is read in order only");
    return position_;
}

}  // namespace

struct TUnpackArriving::TState {
    TState(std::shared_ptr<TTransfer> transfer, std::string fileName, const std::string& destination,
           const std::string& stagingDir, const TExpectedContent& expected, TArchiveCoding coding)
        : transfer(std::move(transfer)),
          fileName(std::move(fileName)),
          destination(destination),
          stagingDir(stagingDir),
          expected(expected),
          coding(std::move(coding)) {}

    std::shared_ptr<TTransfer> transfer;
    std::string fileName;
    std::string destination;
    std::string stagingDir;
    TExpectedContent expected;
    TArchiveCoding coding;
    std::optional<TStagedUnpack> staged;
    std::atomic<int> restarts{0};
    std::atomic<int64_t> taken{0};
    std::atomic<bool> ended{false};
};

TUnpackArriving::TUnpackArriving(TTaskPool& pool, std::shared_ptr<TTransfer> transfer, std::string fileName,
                                 const std::string& destination, const std::string& stagingDir,
                                 const TExpectedContent& expected, std::function<void()> ended,
                                 TArchiveCoding coding)
    : state_(std::make_shared<TState>(std::move(transfer), std::move(fileName), destination, stagingDir, expected,
                                      std::move(coding))) {
    unpacked_ = pool.Submit([state = state_, &pool, ended = std::move(ended)] {
        // Tells of the end however the unpack ends.
        struct TEnd {
            TState& state;
            const std::function<void()>& ended;
            ~TEnd() {
                state.ended = true;
                if (ended) ended();
            }
        } end{*state, ended};
        // The file is there once its first bytes are.
        TTransferProgress seen = state->transfer->Progress();
        while (seen.received == 0 && !seen.done) seen = state->transfer->WaitForProgress(seen);
        if (seen.received == 0) throw EReadError("the download brought nothing");
        for (;;) {
            state->staged.reset();
            state->staged.emplace(state->destination, state->stagingDir, state->expected);
            try {
                TArrivingStream source(*state->transfer, state->fileName, seen, state->taken);
                // The digest and the writes go on beside the unpack, on a core of their own.
                TWriteBehind sink(state->staged->Sink(), pool);
                CopyUnpacked(source, sink, [](TStream&) {}, state->coding);
                sink.Finish();
                return;
            } catch (const EStartedOver&) {
                // The new file's first bytes, then its unpack from the start.
                ++state->restarts;
                seen = state->transfer->Progress();
                while (seen.received == 0 && !seen.done) seen = state->transfer->WaitForProgress(seen);
                if (seen.received == 0) throw EReadError("the download brought nothing");
            }
        }
    });
}

TUnpackArriving::~TUnpackArriving() {
    if (!unpacked_.Valid()) return;
    if (!state_->transfer->Done()) state_->transfer->Cancel();
    try {
        unpacked_.Wait();
    } catch (const std::exception&) {
        // Nobody installs it any more.
    }
}

void TUnpackArriving::Finish() {
    TTaskPool::THandle unpacked = std::move(unpacked_);
    unpacked.Wait();
}

void TUnpackArriving::Install() {
    state_->staged->Install();
}

bool TUnpackArriving::Unpacking() const {
    return unpacked_.Valid() && !state_->ended.load();
}

int TUnpackArriving::Restarts() const {
    return state_->restarts.load();
}

int64_t TUnpackArriving::Taken() const {
    return state_->taken.load();
}

}  // namespace quarnel
