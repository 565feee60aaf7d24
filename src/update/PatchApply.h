// Applying a patch to the file a client has: the old file is read and the
// new one written as streams, one window of the old file at a time, so that
// a file of any size is patched in bounded memory.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "release/Manifest.h"

namespace quarnel {

// The patch cannot make the file: a frame is damaged, missing or not the
// one listed, or a window lies outside the old file. The file is to come
// from its next source.
class EPatchBroken : public Exception {
public:
    using Exception::Exception;
};

// The most bytes a patch's frames may hold at once (a window and what it
// makes); a patch that would need more is not taken.
inline constexpr int64_t kMaxPatchFrameHeld = int64_t(512) << 20;

// The frames of patch, applied to a base of baseSize bytes to make
// targetSize: a whole patch is one frame from the whole base.
std::vector<TPatchSegment> FramesOf(const TPatchEntry& patch, int64_t baseSize, int64_t targetSize);

// Whether frames make exactly targetSize bytes from windows inside a base
// of baseSize bytes, each frame holding no more than kMaxPatchFrameHeld.
bool FramesFit(const std::vector<TPatchSegment>& frames, int64_t baseSize, int64_t targetSize);

struct TPatchApplied {
    // The most bytes the window, the decoder and the pieces held at once.
    int64_t heldBytes = 0;
};

// Called with the patch as its bytes are taken in.
using TPatchProgress = std::function<void(TStream& patch)>;

// Writes to output what the frames that patch holds from its position make
// from the file at basePath, in order. Waits first for room in the
// process-wide budget that the patches applied at once share. A stop
// requested through stop ends the wait or the decoding, at the next piece,
// with ECancelled. Raises EPatchBroken when the frames cannot make the file
// (a frame listed with a digest is checked against it as it is read), and
// what reading the base and writing the output raise.
TPatchApplied ApplyPatch(const std::string& basePath, const std::vector<TPatchSegment>& frames, TStream& patch,
                         TStream& output, std::stop_token stop, const TPatchProgress& progress = {});

}  // namespace quarnel
