// Restoring a compressed input file by file: a concatenation of files of either format restores
// as their contents one after the other. One buffered reader serves them all, so the bytes a
// decoder fetched ahead of its body's end are there for the trailer and the next file.
#pragma once

#include <cstdint>

#include "rangecoder/byte_stream.h"
#include "vask/vask.h"

namespace vask {

// Which file may come first.
enum class FirstFile { eitherFormat, multiBlock };

Status restoreFiles(ByteSource& input, ByteSink& output, const ParallelSettings& parallel, Observer* observer,
                    FirstFile first);

// True if an arena of `memoryMB` fits in the limit (0: the default limit).
bool arenaWithinLimit(int memoryMB, std::uint64_t memoryLimit);

// Restores the multi-block file whose header starts at `packed`, reading exactly to its end
// marker, and fills `end`.
Status restoreBlockFile(ByteReader& packed, ByteSink& output, const ParallelSettings& parallel, Observer* observer,
                        std::uint64_t part, PartEnd& end);

}  // namespace vask
