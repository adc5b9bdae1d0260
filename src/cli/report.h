// Console texts of a run: the status lines, the progress line, the processing time and the
// statistics report, formatted as strings so that their exact bytes can be tested.
#pragma once

#include <cstdint>
#include <string>

#include "vask/vask.hpp"

namespace vask {

struct ProgressFigures {
    std::uint64_t uncompressed = 0;  // position of the uncompressed-side stream
    std::uint64_t compressed = 0;    // position of the compressed-side stream, header included
    std::uint64_t elapsedMs = 0;     // since the coding loop started
    std::uint32_t usedMemory = 0;    // bytes of the arena in use
    bool decodeMode = false;
    unsigned threads = 0;  // multi-block: the workers, shown in place of the arena use
};

// Exactly 79 characters followed by a carriage return.
std::string formatProgressLine(const ProgressFigures& figures);

// On a line of its own; `afterProgressLine` first ends the progress line it follows.
std::string formatProcessingTime(std::uint32_t milliseconds, bool afterProgressLine = true);

std::string formatStatusLines(const std::string& banner, bool decodeMode, const std::string& source,
                              const std::string& destination, int order, int memoryMB, bool e8Enabled,
                              bool cutoffMode);
// The last of the status lines alone: the settings, for each further file of a concatenation.
std::string formatSettingsLine(int order, int memoryMB, bool e8Enabled, bool cutoffMode);

// The status line of a multi-block run, after the settings line, and one more when the memory
// lowered the thread count.
std::string formatBlockFormatLines(unsigned threads, std::uint32_t blockSize, bool cappedByMemory);

std::string formatStatistics(std::uint64_t compressedSize, const Statistics& statistics);

}  // namespace vask
