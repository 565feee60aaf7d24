/*
 * Wraps libzstd for copies of files and for patches. Contexts live in unique_ptrs that free them,
 * and every library call that can fail goes through Checked, which turns a zstd error code into an
 * EZstdError naming the step. A copy is streamed as one checksummed frame. A patch is the target
 * compressed against the base as a referenced prefix, with a window sized by PatchWindowLog. It is
 * applied either whole in memory by ApplyZstdPatch or streamed piece by piece by DecodeZstdPatch,
 * which caps its output at the target size.
 */
#include "support/Zstd.h"

#include <zstd.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <vector>

namespace quarnel {

namespace {

struct TFreeDecoder {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};
struct TFreeEncoder {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
using TDecoder = std::unique_ptr<ZSTD_DCtx, TFreeDecoder>;
using TEncoder = std::unique_ptr<ZSTD_CCtx, TFreeEncoder>;

// The largest window a patch may reference back: base and target together.
constexpr int kMaxPatchWindowLog = 31;

size_t Checked(size_t result, const char* what) {
    if (ZSTD_isError(result)) throw EZstdError(std::string(what) + ": " + ZSTD_getErrorName(result));
    return result;
}

TDecoder NewDecoder() {
    TDecoder decoder(ZSTD_createDCtx());
    if (!decoder) throw EZstdError("zstd: out of memory");
    return decoder;
}

TEncoder NewEncoder(int level) {
    TEncoder encoder(ZSTD_createCCtx());
    if (!encoder) throw EZstdError("zstd: out of memory");
    // With the checksum flag, every frame these encoders write, patches included, carries a
    // content checksum that the decoder verifies.
    Checked(ZSTD_CCtx_setParameter(encoder.get(), ZSTD_c_compressionLevel, level), "zstd level");
    Checked(ZSTD_CCtx_setParameter(encoder.get(), ZSTD_c_checksumFlag, 1), "zstd checksum");
    return encoder;
}

// A window that spans the base and the target, so that the end of the
// target still reaches the start of the base.
int PatchWindowLog(size_t base, size_t target) {
    // The window must be a power of two at least as large as the span. For a base of 1000 and a
    // target of 500: span 1500, bit_width(1499) = 11, and 2^11 = 2048 covers it. The 1024 floor
    // keeps the log at 10 or more, and the result is capped at 31.
    const uint64_t span = std::max<uint64_t>(uint64_t(base) + target, 1024);
    return std::min(kMaxPatchWindowLog, static_cast<int>(std::bit_width(span - 1)));
}

}  // namespace

int64_t ZstdMaxCompressedSize(int64_t size) {
    const int64_t content = std::max<int64_t>(size, 0);
    // A frame's bound, and room for the headers of one frame per KiB.
    return static_cast<int64_t>(ZSTD_compressBound(static_cast<size_t>(content))) + content / 1024 * 32 + (64 << 10);
}

void CopyZstdUnpacked(TStream& source, TStream& destination, const TZstdProgress& progress) {
    const TDecoder decoder = NewDecoder();
    std::vector<char> in(ZSTD_DStreamInSize()), out(ZSTD_DStreamOutSize());
    // Starting at 1 means a source that gives no bytes at all breaks out at once with pending
    // still 1, and is rejected below.
    size_t pending = 1;  // more of the frame is to come
    for (;;) {
        const int32_t count = source.Read(in.data(), static_cast<int32_t>(in.size()));
        if (count == 0) break;
        if (progress) progress(source);
        ZSTD_inBuffer input{in.data(), static_cast<size_t>(count), 0};
        while (input.pos < input.size) {
            // A pending of 0 means the frame is complete, so any input still unread is extra data.
            if (pending == 0) throw EZstdError("zstd: data past the end of the frame");
            ZSTD_outBuffer output{out.data(), out.size(), 0};
            pending = Checked(ZSTD_decompressStream(decoder.get(), &output, &input), "zstd");
            destination.WriteBuffer(out.data(), static_cast<int32_t>(output.pos));
        }
        // Flush what the decoder holds back once the input is spent.
        while (pending != 0) {
            ZSTD_outBuffer output{out.data(), out.size(), 0};
            ZSTD_inBuffer none{nullptr, 0, 0};
            pending = Checked(ZSTD_decompressStream(decoder.get(), &output, &none), "zstd");
            destination.WriteBuffer(out.data(), static_cast<int32_t>(output.pos));
            // When the output is not filled, the decoder has flushed all it can from the input so
            // far, so the loop goes back to read more source.
            if (output.pos < output.size) break;
        }
    }
    // A source that ends inside the frame is a broken download, never a whole file.
    if (pending != 0) throw EZstdError("zstd: the data ends before its frame does");
}

void CompressZstd(TStream& source, TStream& destination, int level,
                  const std::function<void(int64_t bytes)>& progress) {
    const TEncoder encoder = NewEncoder(level);
    std::vector<char> in(ZSTD_CStreamInSize()), out(ZSTD_CStreamOutSize());
    for (bool last = false; !last;) {
        const int32_t count = source.Read(in.data(), static_cast<int32_t>(in.size()));
        // A zero read ends the loop after one more pass, which uses ZSTD_e_end to close the frame,
        // so even an empty source yields a valid empty frame.
        last = count == 0;
        ZSTD_inBuffer input{in.data(), static_cast<size_t>(count), 0};
        const ZSTD_EndDirective mode = last ? ZSTD_e_end : ZSTD_e_continue;
        // When flushing the end, the loop runs until zstd reports nothing left to write; left
        // starts at 1 so it runs at least once. Otherwise it runs until this input is consumed.
        for (size_t left = 1; last ? left != 0 : input.pos < input.size;) {
            ZSTD_outBuffer output{out.data(), out.size(), 0};
            left = Checked(ZSTD_compressStream2(encoder.get(), &output, &input, mode), "zstd");
            destination.WriteBuffer(out.data(), static_cast<int32_t>(output.pos));
        }
        if (progress && count > 0) progress(count);
    }
}

std::string MakeZstdPatch(std::string_view base, std::string_view target, int level) {
    const TEncoder encoder = NewEncoder(level);
    ZSTD_CCtx* const context = encoder.get();
    Checked(ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, PatchWindowLog(base.size(), target.size())),
            "zstd window");
    Checked(ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1), "zstd long matching");
    // The pledged size puts the content size in the frame header, which ApplyZstdPatch requires to
    // match targetSize.
    Checked(ZSTD_CCtx_setPledgedSrcSize(context, target.size()), "zstd size");
    Checked(ZSTD_CCtx_refPrefix(context, base.data(), base.size()), "zstd prefix");
    // compressBound fits any output, so compress2 cannot fail for lack of room; the string is then
    // cut to the bytes written.
    std::string patch(ZSTD_compressBound(target.size()), '\0');
    patch.resize(Checked(ZSTD_compress2(context, patch.data(), patch.size(), target.data(), target.size()),
                         "zstd patch"));
    return patch;
}

std::string ApplyZstdPatch(std::string_view base, std::string_view patch, int64_t targetSize) {
    // The header's size is checked before anything is allocated, so the target buffer is only ever
    // the caller's targetSize.
    const unsigned long long declared = ZSTD_getFrameContentSize(patch.data(), patch.size());
    if (declared == ZSTD_CONTENTSIZE_ERROR || declared == ZSTD_CONTENTSIZE_UNKNOWN ||
        declared != static_cast<unsigned long long>(targetSize))
        throw EZstdError("zstd: the patch does not make a file of " + std::to_string(targetSize) + " bytes");
    const TDecoder decoder = NewDecoder();
    // Matches the encoder's cap, so any window MakeZstdPatch can choose decodes.
    Checked(ZSTD_DCtx_setParameter(decoder.get(), ZSTD_d_windowLogMax, kMaxPatchWindowLog), "zstd window");
    Checked(ZSTD_DCtx_refPrefix(decoder.get(), base.data(), base.size()), "zstd prefix");
    std::string target(static_cast<size_t>(targetSize), '\0');
    const size_t made =
        Checked(ZSTD_decompressDCtx(decoder.get(), target.data(), target.size(), patch.data(), patch.size()),
                "zstd patch");
    if (made != target.size()) throw EZstdError("zstd: the patch made " + std::to_string(made) + " bytes");
    return target;
}

size_t DecodeZstdPatch(std::string_view window, TStream& source, int64_t frameBytes, TStream& destination,
                       int64_t targetSize, const TPatchTaken& taken) {
    const TDecoder decoder = NewDecoder();
    // A frame that asks for more than its window and target need is not
    // one of ours; refusing it keeps the decoder's buffer to the target.
    Checked(ZSTD_DCtx_setParameter(decoder.get(), ZSTD_d_windowLogMax,
                                   PatchWindowLog(window.size(), static_cast<size_t>(targetSize))),
            "zstd window");
    Checked(ZSTD_DCtx_refPrefix(decoder.get(), window.data(), window.size()), "zstd prefix");
    std::vector<char> in(ZSTD_DStreamInSize()), out(ZSTD_DStreamOutSize());
    int64_t left = frameBytes, made = 0;
    size_t pending = 1;
    const auto emit = [&](const ZSTD_outBuffer& output) {
        made += static_cast<int64_t>(output.pos);
        // The check comes before the write, so destination never receives more than targetSize
        // bytes.
        if (made > targetSize) throw EZstdError("zstd: the patch makes more than " + std::to_string(targetSize) + " bytes");
        destination.WriteBuffer(out.data(), static_cast<int32_t>(output.pos));
    };
    while (left > 0) {
        // Reads no more than what is left of the frame, so the bytes that follow it in source stay
        // unread.
        const int32_t want = static_cast<int32_t>(std::min<int64_t>(left, static_cast<int64_t>(in.size())));
        const int32_t count = source.Read(in.data(), want);
        if (count <= 0) throw EZstdError("zstd: the patch ends " + std::to_string(left) + " bytes early");
        left -= count;
        if (taken) taken(in.data(), static_cast<size_t>(count));
        ZSTD_inBuffer input{in.data(), static_cast<size_t>(count), 0};
        while (input.pos < input.size) {
            if (pending == 0) throw EZstdError("zstd: data past the end of the frame");
            ZSTD_outBuffer output{out.data(), out.size(), 0};
            pending = Checked(ZSTD_decompressStream(decoder.get(), &output, &input), "zstd patch");
            emit(output);
        }
    }
    while (pending != 0) {
        ZSTD_outBuffer output{out.data(), out.size(), 0};
        ZSTD_inBuffer none{nullptr, 0, 0};
        pending = Checked(ZSTD_decompressStream(decoder.get(), &output, &none), "zstd patch");
        emit(output);
        // Output left unfilled while the frame is still pending means the decoder needs input that
        // will never come.
        if (pending != 0 && output.pos < output.size) throw EZstdError("zstd: the patch ends before its frame does");
    }
    if (made != targetSize) throw EZstdError("zstd: the patch made " + std::to_string(made) + " bytes");
    // The decoder's own memory plus the two piece buffers.
    return ZSTD_sizeof_DCtx(decoder.get()) + in.size() + out.size();
}

}  // namespace quarnel
