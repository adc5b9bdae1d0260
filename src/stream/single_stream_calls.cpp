// The library's single-stream compress call and its whole-buffer form over memory streams.
#include <new>

#include "stream/single_stream.h"
#include "stream/stream_calls.h"

namespace vask {

// Compresses one source into a complete single-stream file, and turns an allocation failure during
// the run into a status. The buffer form wraps its span and vector in memory streams and goes
// through the same call, without an observer.
Status compressStream(ByteSource& input, std::uint64_t length, const ModelSettings& settings, ByteSink& output,
                      Statistics* statistics, Observer* observer, Checksum checksum) {
    ModelCoder coder;
    std::uint64_t bodyEnd = 0;
    const PartStart start{settings, 0, ThreadPlan{}, 0};
    Status status;
    try {
        status = withMonitor<ByteReader>(observer, start, [&](auto& monitor) {
            return writeSingleStream(coder, input, length, settings, checksum, output, monitor, bodyEnd);
        });
    } catch (const std::bad_alloc&) {
        status = Status::notEnoughMemory;
    }
    // Copied whatever the status, so a failed run still hands over the counters it reached; this
    // is why the coder is declared outside the try block.
    if (statistics != nullptr) *statistics = coder.statistics();
    if (status == Status::ok && observer != nullptr)
        observer->finished(PartEnd{length, bodyEnd, checksum == Checksum::xxh64, false});
    return status;
}

Status compressBuffer(std::span<const std::uint8_t> input, const ModelSettings& settings,
                      std::vector<std::uint8_t>& output, Statistics* statistics, Checksum checksum) {
    output.clear();
    MemorySource source(input);
    VectorSink sink(output);
    Status status = compressStream(source, input.size(), settings, sink, statistics, nullptr, checksum);
    // A run that fails midway may already have put the header or part of the body here.
    if (status != Status::ok) output.clear();
    return status;
}

}  // namespace vask
