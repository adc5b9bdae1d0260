// Whole-buffer compression and decompression over the same loops the program runs.
#include <algorithm>

#include "driver/coding_loop.h"
#include "driver/streams.h"

namespace vask {

namespace {

Status statusOf(LoopResult result) {
    // Memory streams cannot fail to read or write, so only damage is left to report.
    return result == LoopResult::ok ? Status::ok : Status::damaged;
}

}  // namespace

Status compressBuffer(const std::vector<std::uint8_t>& input, const ModelSettings& settings,
                      std::vector<std::uint8_t>& output, Statistics* statistics) {
    output.clear();
    if (input.size() > UINT32_MAX) return Status::tooLarge;
    ContainerHeader header = makeHeader(settings, static_cast<std::uint32_t>(input.size()));
    if (!headerIsValid(header)) return Status::invalidHeader;

    ModelCoder coder;
    if (!coder.createArena(header.memoryMB)) return Status::notEnoughMemory;
    output.resize(containerHeaderSize);
    writeHeader(header, output.data());
    VectorSink sink(output);
    MemoryInput source(input.data(), input.size());
    SilentMonitor monitor;
    Status status = statusOf(encodeBody(coder, sink, source, settings, input.size(), monitor));
    if (statistics != nullptr) *statistics = coder.statistics();
    if (status != Status::ok) output.clear();
    return status;
}

Status decompressBuffer(const std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& output) {
    output.clear();
    if (input.size() < containerHeaderSize) return Status::invalidHeader;
    ContainerHeader header = readHeader(input.data());
    if (!headerIsValid(header)) return Status::invalidHeader;

    ModelCoder coder;
    if (!coder.createArena(header.memoryMB)) return Status::notEnoughMemory;
    // The header's length is not trusted for the reservation: a damaged one may claim 4 GiB.
    output.reserve(std::min<std::size_t>(header.sourceLength, std::size_t{1} << 24));
    MemorySource packed(input.data() + containerHeaderSize, input.size() - containerHeaderSize);
    VectorOutput sink(output);
    SilentMonitor monitor;
    Status status = statusOf(decodeBody(coder, packed, sink, header, monitor));
    if (status != Status::ok) output.clear();
    return status;
}

}  // namespace vask
