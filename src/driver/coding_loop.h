// The per-byte compression and decompression loops, shared by the program (file streams and a
// progress display) and the whole-buffer helpers (memory streams, no display), so that both
// run the very same coding path.
#pragma once

#include <cstdint>

#include "filter/e8_filter.h"
#include "vask/vask.h"

namespace vask {

enum class LoopResult { ok, readError, sourceChanged, writeError, damaged };

// A monitor without display, for callers that only want the bytes.
struct SilentMonitor {
    void start() {}
    void step(std::uint64_t, std::uint64_t) {}
};

// How often the loops look for a write error that the buffers have already met.
constexpr std::uint64_t failureCheckMask = 0xFFFF;

// Compresses `length` bytes of `input` into `packed`; the arena must exist. Input::get gives
// the next byte or -1; after a -1, Input::incomplete tells whether the data ended early.
template <class Input, class Monitor>
LoopResult encodeBody(ModelCoder& coder, ByteSink& packed, Input& input, const ModelSettings& settings,
                      std::uint64_t length, Monitor& monitor) {
    coder.startEncoding(packed, settings.order, settings.cutoffMode);
    E8Filter filter;
    LoopResult result = LoopResult::ok;
    monitor.start();
    for (std::uint64_t i = 1; i <= length; ++i) {
        int symbol = -1;
        if (settings.e8Enabled) {
            // The filter holds eight bytes back and is fed -1 past the end to release them.
            do {
                int value = input.get();
                if (value < 0 && input.incomplete()) break;
                symbol = filter.forward(value);
            } while (symbol < 0);
        } else {
            symbol = input.get();
        }
        if (symbol < 0 || ((i & failureCheckMask) == 0 && coder.writeFailed())) {
            result = input.failed() ? LoopResult::readError
                     : symbol < 0   ? LoopResult::sourceChanged
                                    : LoopResult::writeError;
            break;
        }
        coder.encodeByte(symbol);
        monitor.step(i, length);
    }
    if (!coder.finishCoding() && result == LoopResult::ok) result = LoopResult::writeError;
    return result;
}

// Decompresses `header.sourceLength` bytes from `packed` (positioned after the header) into
// `output`; the arena must exist. Stops at the first proof of damage.
template <class Output, class Monitor>
LoopResult decodeBody(ModelCoder& coder, ByteSource& packed, Output& output, const ContainerHeader& header,
                      Monitor& monitor) {
    auto failure = [&] { return coder.readFailed() ? LoopResult::readError : LoopResult::damaged; };
    if (!coder.startDecoding(packed, header.order, header.cutoffMode != 0)) {
        coder.finishCoding();
        return failure();
    }
    const std::uint64_t length = header.sourceLength;
    E8Filter filter;
    monitor.start();
    for (std::uint64_t i = 1; i <= length; ++i) {
        int symbol = coder.decodeByte();
        if (symbol < 0) {
            coder.finishCoding();
            return failure();
        }
        monitor.step(i, length);
        if (header.e8Enabled) {
            int value = filter.inverse(symbol);
            if (value >= 0) output.put(value);
        } else {
            output.put(symbol);
        }
        if ((i & failureCheckMask) == 0 && output.failed()) {
            coder.finishCoding();
            return LoopResult::writeError;
        }
    }
    coder.finishCoding();
    if (header.e8Enabled)
        for (int value = filter.drain(); value >= 0; value = filter.drain()) output.put(value);
    return output.flush() ? LoopResult::ok : LoopResult::writeError;
}

}  // namespace vask
