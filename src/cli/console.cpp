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

void BlockProgressDisplay::started(const ModelSettings& settings, std::uint32_t blockSize, const ThreadPlan& plan) {
    threads_ = plan.threads;
    if (onStarted_) onStarted_(settings, blockSize, plan);
    startClock_ = nextShow_ = clock_.elapsed();
}

void BlockProgressDisplay::advanced(std::uint64_t sourceBytes, std::uint64_t packedBytes) {
    sourceBytes_ = sourceBytes;
    packedBytes_ = packedBytes;
    if (!showsLine_) return;
    std::uint64_t now = clock_.elapsed();
    if (now < nextShow_) return;
    nextShow_ = now + ProgressDisplay::interval;
    show();
}

void BlockProgressDisplay::finish() {
    if (!verbose_) return;
    if (showsLine_) show();
    console_.print(formatProcessingTime(static_cast<std::uint32_t>(clock_.elapsed() - startClock_), showsLine_));
}

void BlockProgressDisplay::show() {
    ProgressFigures figures;
    figures.uncompressed = sourceBytes_;
    figures.compressed = packedBytes_;
    figures.elapsedMs = clock_.elapsed() - startClock_;
    figures.threads = threads_;
    figures.decodeMode = decodeMode_;
    console_.print(formatProgressLine(figures));
    console_.flush();
}

}  // namespace vask
