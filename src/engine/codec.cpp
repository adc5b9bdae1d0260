// The library's compress and decompress calls: the complete file (header, then the body through
// the same loops the program runs) over caller-given streams, and the whole-buffer forms over
// memory streams.
#include <algorithm>

#include "engine/coding_loop.h"
#include "engine/memory_streams.h"

namespace vask {

const char* versionString() {
#define VASK_STRINGIFY2(x) #x
#define VASK_STRINGIFY(x) VASK_STRINGIFY2(x)
    return VASK_STRINGIFY(VASK_VERSION_MAJOR) "." VASK_STRINGIFY(VASK_VERSION_MINOR) "." VASK_STRINGIFY(
        VASK_VERSION_PATCH);
}

Status compressStream(ByteSource& input, std::uint64_t length, const ModelSettings& settings, ByteSink& output,
                      Statistics* statistics) {
    if (!settingsAreValid(settings)) return Status::invalidSettings;
    if (length > maxSourceLength) return Status::tooLarge;
    ContainerHeader header = makeHeader(settings, static_cast<std::uint32_t>(length));
    std::uint8_t headerBytes[containerHeaderSize];
    writeHeader(header, headerBytes);
    if (!output.write(headerBytes, sizeof headerBytes)) return Status::writeError;

    ModelCoder coder;
    if (!coder.createArena(header.memoryMB)) return Status::notEnoughMemory;
    ByteReader reader(input, length);
    SilentMonitor monitor;
    Status status = encodeBody(coder, output, reader, settings, length, monitor);
    if (statistics != nullptr) *statistics = coder.statistics();
    return status;
}

Status decompressStream(ByteSource& input, ByteSink& output) {
    std::uint8_t headerBytes[containerHeaderSize];
    std::size_t got = 0;
    while (got < sizeof headerBytes) {
        long part = input.read(headerBytes + got, sizeof headerBytes - got);
        if (part < 0) return Status::readError;
        if (part == 0) return Status::notCompressed;
        got += static_cast<std::size_t>(part);
    }
    ContainerHeader header = readHeader(headerBytes);
    if (!headerIsValid(header)) return Status::notCompressed;

    ModelCoder coder;
    if (!coder.createArena(header.memoryMB)) return Status::notEnoughMemory;
    ByteWriter writer(output);
    SilentMonitor monitor;
    return decodeBody(coder, input, writer, header, monitor);
}

Status compressBuffer(std::span<const std::uint8_t> input, const ModelSettings& settings,
                      std::vector<std::uint8_t>& output, Statistics* statistics) {
    output.clear();
    MemorySource source(input);
    VectorSink sink(output);
    Status status = compressStream(source, input.size(), settings, sink, statistics);
    if (status != Status::ok) output.clear();
    return status;
}

Status decompressBuffer(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output) {
    output.clear();
    if (input.size() >= containerHeaderSize) {
        // The header's length is not trusted for the reservation: a damaged one may claim 4 GiB.
        ContainerHeader header = readHeader(input.data());
        if (headerIsValid(header)) output.reserve(std::min<std::size_t>(header.sourceLength, std::size_t{1} << 24));
    }
    MemorySource source(input);
    VectorSink sink(output);
    Status status = decompressStream(source, sink);
    if (status != Status::ok) output.clear();
    return status;
}

}  // namespace vask
