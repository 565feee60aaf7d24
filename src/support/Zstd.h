// zstd frames: the copies of client files and the patches that make a
// file's new content from an earlier one, each written and read here, so
// that the parameters the two ends must agree on live in one place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace quarnel {

class EZstdError : public Exception {
public:
    using Exception::Exception;
};

// Called as compressed bytes are taken in, with the source as sender.
using TZstdProgress = std::function<void(TStream& source)>;

// Copies the decompressed bytes of the one zstd frame that source holds
// from its position into destination. Raises EZstdError for data that is
// not such a frame or ends before the frame does, and what the streams raise.
void CopyZstdUnpacked(TStream& source, TStream& destination, const TZstdProgress& progress = {});

// Compresses everything source has from its position into destination as
// one frame; progress, when given, hears the bytes taken in.
void CompressZstd(TStream& source, TStream& destination, int level,
                  const std::function<void(int64_t bytes)>& progress = {});

// The most bytes zstd frames of size bytes of content can take, however
// the content is cut into frames: a copy or a patch of a file never needs
// more, so what a server sends past it is not one.
int64_t ZstdMaxCompressedSize(int64_t size);

// A patch is the target compressed with the base as its prefix: whatever
// the target shares with the base, however far apart, costs a reference.
std::string MakeZstdPatch(std::string_view base, std::string_view target, int level);

// The target a patch makes from base; raises EZstdError when the patch is
// damaged, is for another base, or does not come to targetSize bytes. Needs
// the base, the target and the patch in memory at once, nothing more.
std::string ApplyZstdPatch(std::string_view base, std::string_view patch, int64_t targetSize);

// Called with each piece of a patch frame as it is read, before it is decoded.
using TPatchTaken = std::function<void(const char* data, size_t count)>;

// Decodes the patch frame that the next frameBytes bytes of source hold, with
// window as its prefix, into destination, which gets exactly targetSize
// bytes, a piece at a time. Holds the window, the decoder's own buffer (the
// frame's output at most) and a piece of each side, nothing more; returns
// the bytes the decoder held. Raises EZstdError when the frame is damaged,
// needs a larger window than window and its target span, is for another
// window, ends before frameBytes or does not come to targetSize; and what
// taken and the streams raise.
size_t DecodeZstdPatch(std::string_view window, TStream& source, int64_t frameBytes, TStream& destination,
                       int64_t targetSize, const TPatchTaken& taken);

}  // namespace quarnel
