// The per-byte compression and decompression loops, shared by the library's stream and buffer
// functions (no display) and the program (a progress display), so that every caller runs the
// very same coding path. The monitor is a template parameter: its per-byte step is inlined.
#pragma once

#include <cstdint>

#include "filter/e8_filter.h"
#include "rangecoder/byte_stream.h"
#include "stream/container.h"
#include "stream/model_coder.h"
#include "vask/vask_types.hpp"

namespace vask {

// A monitor without display, for callers that only want the bytes. A monitor's begin is called
// once the arena exists, before the body's first byte is read or written, with the run and the
// uncompressed side's stream.
struct SilentMonitor {
    template <class Stream>
    void begin(const ModelCoder&, const Stream&) {}
    void step(std::uint64_t, std::uint64_t) {}
};

// The loops step the monitor for byte 1 and then every 256th byte (i - 1 a multiple of 256),
// and once more for the last byte; that is all a display needs, and a test per byte is
// cheaper than a call. A monitor may count on no other steps.
constexpr std::uint64_t monitorStrideMask = 0xFF;
// How often the loops look for a write error that the buffers have already met (a multiple
// of the monitor's stride).
constexpr std::uint64_t failureCheckMask = 0xFFFF;

// Compresses `length` bytes of `input` into `packed`; the arena must exist. After a -1 from
// the input, ByteReader::incomplete tells whether the data ended early. `wide`: the masked
// scans that this machine may lack (the same bytes either way). `filtered`: the filter's
// setting, fixed per loop so that the loop keeps no flag across the model's call.
template <bool wide, bool filtered, class Monitor>
Status encodeBodyWith(ModelCoder& coder, ByteSink& packed, ByteReader& input, const ModelSettings& settings,
                      std::uint64_t length, Monitor& monitor) {
    coder.startEncoding(packed, settings.order, settings.cutoffMode);
    E8Filter filter;
    Status status = Status::ok;
    auto path = coder.bytePath<wide>();
    for (std::uint64_t i = 1; i <= length; ++i) {
        int symbol = -1;
        if constexpr (filtered) {
            // The filter holds eight bytes back and is fed -1 past the end to release them.
            do {
                int value = input.get();
                if (value < 0 && input.incomplete()) break;
                symbol = filter.forward(value);
            } while (symbol < 0);
        } else {
            symbol = input.get();
        }
        if (symbol < 0) {
            status = input.failed() ? Status::readError : Status::sourceChanged;
            break;
        }
        path.encode(symbol);
        if (((i - 1) & monitorStrideMask) == 0) {
            if (((i - 1) & failureCheckMask) == 0 && coder.writeFailed()) {
                status = Status::writeError;
                break;
            }
            monitor.step(i, length);
        }
    }
    if (status == Status::ok && length != 0 && ((length - 1) & monitorStrideMask) != 0) monitor.step(length, length);
    if (!coder.finishCoding() && status == Status::ok) status = Status::writeError;
    return status;
}

template <class Monitor>
Status encodeBody(ModelCoder& coder, ByteSink& packed, ByteReader& input, const ModelSettings& settings,
                  std::uint64_t length, Monitor& monitor) {
    const bool wide = wideScanAvailable();
    if (settings.e8Enabled)
        return wide ? encodeBodyWith<true, true>(coder, packed, input, settings, length, monitor)
                    : encodeBodyWith<false, true>(coder, packed, input, settings, length, monitor);
    return wide ? encodeBodyWith<true, false>(coder, packed, input, settings, length, monitor)
                : encodeBodyWith<false, false>(coder, packed, input, settings, length, monitor);
}

// Decompresses `header.sourceLength` bytes from `packed` (positioned after the header) into
// `output`; the arena must exist. Stops at the first proof of damage. `packed` is read exactly
// to the end of the body; the bytes after it stay there for the caller.
template <bool wide, bool filtered, class Monitor>
Status decodeBodyWith(ModelCoder& coder, ByteReader& packed, ByteWriter& output, const ContainerHeader& header,
                      Monitor& monitor) {
    auto failure = [&] { return coder.readFailed() ? Status::readError : Status::damaged; };
    if (!coder.startDecoding(packed, header.order, header.cutoffMode != 0)) {
        coder.finishCoding();
        return failure();
    }
    const std::uint64_t length = header.sourceLength;
    E8Filter filter;
    auto path = coder.bytePath<wide>();
    for (std::uint64_t i = 1; i <= length; ++i) {
        int symbol = path.decode();
        if (symbol < 0) {
            coder.finishCoding();
            return failure();
        }
        if (((i - 1) & monitorStrideMask) == 0) {
            if (((i - 1) & failureCheckMask) == 0 && output.failed()) {
                coder.finishCoding();
                return Status::writeError;
            }
            monitor.step(i, length);
        }
        if constexpr (filtered) {
            int value = filter.inverse(symbol);
            if (value >= 0) output.put(static_cast<std::uint8_t>(value));
        } else {
            output.put(static_cast<std::uint8_t>(symbol));
        }
    }
    if (length != 0 && ((length - 1) & monitorStrideMask) != 0) monitor.step(length, length);
    const bool exact = coder.decodedExactly();
    coder.finishCoding();
    if (!exact) return Status::damaged;
    if constexpr (filtered)
        for (int value = filter.drain(); value >= 0; value = filter.drain()) output.put(static_cast<std::uint8_t>(value));
    return output.drain() ? Status::ok : Status::writeError;
}

template <class Monitor>
Status decodeBody(ModelCoder& coder, ByteReader& packed, ByteWriter& output, const ContainerHeader& header,
                  Monitor& monitor) {
    const bool wide = wideScanAvailable();
    if (header.e8Enabled != 0)
        return wide ? decodeBodyWith<true, true>(coder, packed, output, header, monitor)
                    : decodeBodyWith<false, true>(coder, packed, output, header, monitor);
    return wide ? decodeBodyWith<true, false>(coder, packed, output, header, monitor)
                : decodeBodyWith<false, false>(coder, packed, output, header, monitor);
}

}  // namespace vask
