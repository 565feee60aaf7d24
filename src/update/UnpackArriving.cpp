#include "update/UnpackArriving.h"

#include <algorithm>

#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "platform/Stream.h"
#include "support/WriteBehind.h"

namespace quarnel {

namespace {

// The file a transfer is still writing, read as its bytes arrive.
class TArrivingStream : public TStream {
public:
    // fileName is the file transfer writes; it must exist.
    TArrivingStream(const TTransfer& transfer, const std::string& fileName);

    // The bytes that have arrived, up to count, waiting for one at least;
    // 0 only at the end of a transfer that completed. Raises EReadError when the transfer fails or starts over from a byte
    // already read: what was read is not the file any more.
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void*, int32_t) override { return 0; }
    // Tells the position only.
    int64_t Seek64(int64_t offset, uint16_t origin) override;

private:
    const TTransfer& transfer_;
    TFileStream file_;
    int64_t position_ = 0;
};

TArrivingStream::TArrivingStream(const TTransfer& transfer, const std::string& fileName)
    // The transfer keeps writing, so the file is shared with it.
    : transfer_(transfer), file_(fileName, fmOpenRead | fmShareDenyNone) {}

int32_t TArrivingStream::Read(void* buffer, int32_t count) {
    for (int64_t received = transfer_.Received(); count > 0; received = transfer_.WaitForChange(received)) {
        if (received < position_) throw EReadError("the download started over");
        if (received > position_) {
            const auto piece = static_cast<int32_t>(std::min<int64_t>(count, received - position_));
            file_.ReadBuffer(buffer, piece);
            position_ += piece;
            return piece;
        }
        if (transfer_.Done() && transfer_.Received() == received) {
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
           const std::string& stagingDir, const TExpectedContent& expected)
        : transfer(std::move(transfer)), fileName(std::move(fileName)), staged(destination, stagingDir, expected) {}

    std::shared_ptr<TTransfer> transfer;
    std::string fileName;
    TStagedUnpack staged;
};

TUnpackArriving::TUnpackArriving(std::shared_ptr<TTransfer> transfer, std::string fileName,
                                 const std::string& destination, const std::string& stagingDir,
                                 const TExpectedContent& expected)
    : state_(std::make_shared<TState>(std::move(transfer), std::move(fileName), destination, stagingDir, expected)) {
    unpacked_ = pool_.Submit([state = state_, &pool = pool_] {
        // The file is there once its first bytes are.
        if (state->transfer->WaitForChange(0) == 0) throw EReadError("the download brought nothing");
        TArrivingStream source(*state->transfer, state->fileName);
        // The digest and the writes go on beside the unpack, on a core of their own.
        TWriteBehind sink(state->staged.Sink(), pool);
        CopyUnpacked(source, sink, [](TStream&) {});
        sink.Finish();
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
    state_->staged.Install();
}

}  // namespace quarnel
