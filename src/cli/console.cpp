// Console output and the progress line of the program.
#include "cli/console.h"

#include <cstdio>

namespace vask {

void Console::print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (!text.empty()) lineOpen_ = text.back() == '\r';
}

void Console::flush() { std::fflush(stdout); }

void ProgressDisplay::show() {
    ProgressFigures figures;
    figures.uncompressed = uncompressedPosition_();
    figures.compressed = containerHeaderSize + coder_.packedPosition();
    figures.elapsedMs = clock_.elapsed() - startClock_;
    figures.usedMemory = coder_.usedMemory();
    figures.decodeMode = decodeMode_;
    console_.print(formatProgressLine(figures));
    console_.flush();
}

}  // namespace vask
