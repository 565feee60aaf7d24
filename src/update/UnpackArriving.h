// Unpacks an archive into a file staged beside its destination while a
// transfer is still writing the archive, so that a large file's unpack
// overlaps its own download; it takes the destination's place only when the
// walk installs it, in the walk's order.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "concurrency/TaskPool.h"
#include "net/TransferEngine.h"
#include "update/Unpack.h"

namespace quarnel {

class TUnpackArriving {
public:
    // Starts unpacking fileName, the file transfer writes, for destination
    // (see TStagedUnpack), as two tasks of pool, which must have room for
    // both at once: one unpacks, one digests and writes. When the
    // transfer's file starts over, so does the unpack, into a fresh staged
    // file. ended, when given, is called on the unpack's thread as the
    // unpack ends. A patch cannot be applied before it is whole: coding is
    // an archive's or a copy's.
    TUnpackArriving(TTaskPool& pool, std::shared_ptr<TTransfer> transfer, std::string fileName,
                    const std::string& destination, const std::string& stagingDir, const TExpectedContent& expected,
                    std::function<void()> ended = {}, TArchiveCoding coding = {});
    // Cancels the transfer unless it has ended, so that the unpack ends too,
    // and waits for it.
    ~TUnpackArriving();
    TUnpackArriving(const TUnpackArriving&) = delete;
    TUnpackArriving& operator=(const TUnpackArriving&) = delete;

    // The unpack is still taking in the archive.
    bool Unpacking() const;
    // Once the transfer has ended: waits for the unpack; raises what ended
    // it when it did not take in the whole archive (a download that failed
    // among the causes). Called once, before the file moves.
    void Finish();
    // After a Finish that succeeded: checks the content and puts it in the
    // destination's place; raises, with the destination as it was, when it
    // does not hold.
    //
    // Whatever failed here, the archive can still be unpacked from its file.
    void Install();
    // How many times the unpack started over with the file, and the bytes of
    // the file it has taken in since; safe to read while it runs.
    int Restarts() const;
    int64_t Taken() const;

private:
    struct TState;
    std::shared_ptr<TState> state_;
    TTaskPool::THandle unpacked_;
};

}  // namespace quarnel
