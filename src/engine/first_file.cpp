// decompressFirst: one compressed file restored and measured, so that a caller feeding a
// decoder from its own buffers knows where the file ended and what followed it.
#include <algorithm>
#include <cstring>

#include "engine/block_format.h"
#include "engine/coding_loop.h"

namespace vask {

namespace {

// Counts the bytes a source hands out, after handing out a prefix already read from it.
class CountedSource final : public ByteSource {
public:
    CountedSource(std::span<const std::uint8_t> prefix, ByteSource& rest) : prefix_(prefix), rest_(rest) {}
    long read(std::uint8_t* data, std::size_t capacity) override {
        long got;
        if (!prefix_.empty()) {
            std::size_t length = std::min(capacity, prefix_.size());
            std::memcpy(data, prefix_.data(), length);
            prefix_ = prefix_.subspan(length);
            got = static_cast<long>(length);
        } else {
            got = rest_.read(data, capacity);
        }
        if (got > 0) handed_ += static_cast<std::uint64_t>(got);
        return got;
    }
    std::uint64_t handed() const { return handed_; }

private:
    std::span<const std::uint8_t> prefix_;
    ByteSource& rest_;
    std::uint64_t handed_ = 0;
};

}  // namespace

Status decompressFirst(ByteSource& input, ByteSink& output, const ParallelSettings& parallel,
                       std::uint64_t& packedLength) {
    packedLength = 0;
    std::uint8_t probe[containerHeaderSize];
    std::size_t got = 0;
    for (long part = 1; got < sizeof probe && part > 0; got += static_cast<std::size_t>(std::max(part, 0L))) {
        part = input.read(probe + got, sizeof probe - got);
        if (part < 0) return Status::readError;
    }
    const std::span<const std::uint8_t> first(probe, got);
    switch (identifyFormat(first)) {
        case Format::notCompressed: return Status::notCompressed;
        case Format::multiBlock: {
            // The multi-block reader asks for exact lengths, so what it was handed is the file.
            CountedSource counted(first, input);
            Status status = decompressBlocks(counted, output, parallel);
            if (status == Status::ok) packedLength = counted.handed();
            return status;
        }
        case Format::singleStream: break;
    }
    const ContainerHeader header = readHeader(probe);
    const std::uint64_t limit = parallel.memoryLimit == 0 ? defaultMemoryLimit() : parallel.memoryLimit;
    if ((std::uint64_t{header.memoryMB} << 20) > limit) return Status::overMemoryLimit;
    ModelCoder coder;
    if (!coder.createArena(header.memoryMB)) return Status::notEnoughMemory;
    ByteWriter writer(output);
    SilentMonitor monitor;
    Status status = decodeBody(coder, input, writer, header, monitor);
    if (status == Status::ok) packedLength = containerHeaderSize + coder.packedPosition();
    return status;
}

}  // namespace vask
