// Console output and the progress line of the program.
#include "cli/console.h"

#include <langinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace vask {

// Two objects share the work: Console decides per stream whether the marker byte is translated,
// and ProgressDisplay sends it lines as the engine reports on a file. started() resets the
// per-file state and takes the clock readings that advanced() and finished() measure from, so it
// has to come first for each file. What finished() keeps outlives the file and is read after the
// run.
bool isUtf8Terminal(std::FILE* stream) {
    if (::isatty(::fileno(stream)) == 0) return false;
    const char* codeset = ::nl_langinfo(CODESET);
    return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

void Console::useStream(std::FILE* stream) {
    // Text still buffered for the old stream goes out before the switch.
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
    // Only the last character counts, and empty text leaves the state alone, since back() needs at
    // least one.
    if (!text.empty()) lineOpen_ = text.back() == '\r';
}

void Console::flush() { std::fflush(stream_); }

void ProgressDisplay::started(const PartStart& start) {
    threads_ = start.blockSize == 0 ? 0 : start.plan.threads;
    if (onStarted_) onStarted_(start);
    progress_ = Progress();
    lastShown_ = false;
    startClock_ = clock_.elapsed();
    // With both ticks equal, the first advanced() call already finds a line due.
    startTick_ = nextTick_ = clock_.tick();
}

void ProgressDisplay::advanced(const Progress& progress) {
    progress_ = progress;
    if (progress.last) {
        lastShown_ = true;
        if (showsLine_) show();
        return;
    }
    if (!showsLine_) return;
    std::uint32_t now = clock_.tick();
    if (now < nextTick_) return;
    // Counted from now, not from the missed due time, so a pause brings no burst: due at 1000,
    // called at 1730, next at 2230.
    nextTick_ = now + interval;
    show();
}

void ProgressDisplay::finished(const PartEnd& end) {
    lastFile_ = end;
    if (!end.checksummed) allChecksummed_ = false;
    // A file of no bytes shows no line and no time in the single-stream format.
    if (verbose_ && lastShown_) console_.print(formatProcessingTime(clock_.tick() - startTick_, showsLine_));
}

void ProgressDisplay::show() {
    ProgressFigures figures;
    figures.uncompressed = progress_.sourceBytes;
    figures.compressed = progress_.packedBytes;
    figures.elapsedMs = clock_.elapsed() - startClock_;
    figures.usedMemory = progress_.arenaBytes;
    figures.threads = threads_;
    figures.decodeMode = decodeMode_;
    console_.print(formatProgressLine(figures));
    console_.flush();
}

}  // namespace vask
