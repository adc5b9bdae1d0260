// Restoring a compressed input file by file: a concatenation of files of either format restores
// as their contents one after the other. One buffered reader serves them all, so the bytes a
// decoder fetched ahead of its body's end are there for the trailer and the next file.
#pragma once

#include <cstdint>

#include "rangecoder/byte_stream.h"
#include "vask/vask_types.hpp"

namespace vask {

// A source that reads on from a ByteReader, for the multi-block reader, which takes a
// ByteSource but must leave what follows its end marker in the reader. (Kept out of the
// reader's own header: seen by the model's code, it would be inlined there on speculation.)
class ReaderSource final : public ByteSource {
public:
    explicit ReaderSource(ByteReader& reader) : reader_(reader) {}
    long read(std::uint8_t* data, std::size_t capacity) override { return reader_.read(data, capacity); }

private:
    ByteReader& reader_;
};

// Which file may come first.
enum class FirstFile { eitherFormat, multiBlock };

// With `firstFileLength`, the first file alone: its length in bytes goes there, and nothing
// after it is examined.
Status restoreFiles(ByteSource& input, ByteSink& output, const ParallelSettings& parallel, Observer* observer,
                    FirstFile first, std::uint64_t* firstFileLength = nullptr);

// True if an arena of `memoryMB` fits in the limit (0: the default limit).
bool arenaWithinLimit(int memoryMB, std::uint64_t memoryLimit);

// The restored bytes a long-range decoder holds in memory before it spills the oldest to a
// temporary file: a quarter of its memory limit (0: the default limit).
std::uint64_t windowInMemory(std::uint64_t memoryLimit, std::uint64_t window);

// Where a file's restored bytes go: the sink and, when the caller's sink can read back, that
// sink and how many bytes it had been given before this file.
struct OutputPlace {
    ByteSink& sink;
    ReadBackSink* readBack = nullptr;
    std::uint64_t start = 0;
};

// Restores the multi-block file whose header starts at `packed`, reading exactly to its end
// marker, and fills `end`.
Status restoreBlockFile(ByteReader& packed, const OutputPlace& output, const ParallelSettings& parallel,
                        Observer* observer, std::uint64_t fileNumber, PartEnd& end);

}  // namespace vask
