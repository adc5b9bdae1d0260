// The library's single-stream compress call, the whole-buffer forms over memory streams, and
// the messages of the outcomes.
#include <algorithm>
#include <new>

#include "vask/vask.h"
#include "engine/single_stream.h"

namespace vask {

// Compresses and restores data between memory buffers or caller streams, and reports each outcome
// as a Status that can be turned into text. The buffer forms wrap their span and vector in a
// MemorySource and a VectorSink, then hand over to the stream calls. On any status but ok they
// empty the output, so a caller never sees a partial result.
const char* versionString() {
// Two levels are needed: # does not expand its argument, so a single macro would yield the name
// VASK_VERSION_MAJOR instead of its number.
#define VASK_STRINGIFY2(x) #x
#define VASK_STRINGIFY(x) VASK_STRINGIFY2(x)
    return VASK_STRINGIFY(VASK_VERSION_MAJOR) "." VASK_STRINGIFY(VASK_VERSION_MINOR) "." VASK_STRINGIFY(
        VASK_VERSION_PATCH);
}

const char* statusMessage(Status status) {
    switch (status) {
        case Status::ok: return "";
        case Status::invalidSettings: return "Invalid settings.";
        case Status::tooLarge: return "Source file is too large.";
        case Status::notEnoughMemory: return "Not enough memory.";
        case Status::notCompressed: return "Not a valid compressed file.";
        case Status::damaged: return "Compressed file is damaged.";
        case Status::readError: return "Cannot read source file.";
        case Status::writeError: return "Cannot write output file.";
        case Status::sourceChanged: return "Source file changed during compression.";
        case Status::overMemoryLimit: return "Compressed file needs more memory than the limit.";
        case Status::temporaryFileError: return "Cannot write temporary file.";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "Unknown error.";
}

Status compressStream(ByteSource& input, std::uint64_t length, const ModelSettings& settings, ByteSink& output,
                      Statistics* statistics, Observer* observer, Checksum checksum) {
    // Declared outside the try block so that its statistics can still be read after a failed
    // allocation.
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
    if (statistics != nullptr) *statistics = coder.statistics();
    // The observer hears of the end only on success; callers must take a failure from the returned
    // status.
    if (status == Status::ok && observer != nullptr)
        observer->finished(PartEnd{length, bodyEnd, checksum == Checksum::xxh64, false});
    return status;
}

Status compressBuffer(std::span<const std::uint8_t> input, const ModelSettings& settings,
                      std::vector<std::uint8_t>& output, Statistics* statistics, Checksum checksum) {
    // The input must not view this vector's storage, since the sink appends to it while the source
    // is still being read.
    output.clear();
    MemorySource source(input);
    VectorSink sink(output);
    Status status = compressStream(source, input.size(), settings, sink, statistics, nullptr, checksum);
    if (status != Status::ok) output.clear();
    return status;
}

Status decompressBuffer(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output) {
    output.clear();
    // readHeader reads ten bytes unconditionally, hence the size test. This step only sizes the
    // buffer; decompressStream judges the input itself.
    if (input.size() >= containerHeaderSize) {
        // The header's length is not trusted for the reservation: a damaged one may claim 4 GiB.
        ContainerHeader header = readHeader(input.data());
        // A claim of 1 MiB reserves 1 MiB, one of 4 GiB only 16 MiB; beyond that the vector grows
        // as bytes arrive.
        if (headerIsValid(header)) output.reserve(std::min<std::size_t>(header.sourceLength, std::size_t{1} << 24));
    }
    MemorySource source(input);
    VectorSink sink(output);
    Status status = decompressStream(source, sink);
    if (status != Status::ok) output.clear();
    return status;
}

}  // namespace vask
