// Console output and the progress line of the program.
#include "cli/console.h"

#include <langinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace vask {

bool isUtf8Terminal(std::FILE* stream) {
    if (::isatty(::fileno(stream)) == 0) return false;
    const char* codeset = ::nl_langinfo(CODESET);
    return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

void Console::useStream(std::FILE* stream) {
    if (stream != stream_) flush();
    stream_ = stream;
    terminal_ = ::isatty(::fileno(stream)) != 0;
    markerAsUtf8_ = isUtf8Terminal(stream);
}

void Console::print(const std::string& text) {
    if (markerAsUtf8_ && text.find('\xFE') != std::string::npos) {
        std::string shown;
        for (char c : text) shown += c == '\xFE' ? std::string("\u25A0") : std::string(1, c);
        std::fwrite(shown.data(), 1, shown.size(), stream_);
    } else {
        std::fwrite(text.data(), 1, text.size(), stream_);
    }
    if (!text.empty()) lineOpen_ = text.back() == '\r';
}

void Console::flush() { std::fflush(stream_); }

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
