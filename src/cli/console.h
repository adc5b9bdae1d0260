// The program's console: the stream its texts go to, the run's clock, and the progress display
// that the engine tells once every 256 bytes and for the last (it looks at the clock no more
// often, since reading it costs more than coding a byte).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "cli/report.h"
#include "vask/vask.hpp"

namespace vask {

// The stream the program's texts go to: standard output, or standard error when the data goes
// to standard output. Remembers whether a progress line is still open (ends in a carriage return)
// and whether the stream is a terminal, the only place a self-rewriting line belongs.
class Console {
public:
    // From now on the texts go to `stream`. On a terminal that expects UTF-8 the status marker
    // byte 0xFE is shown as the filled square it stands for; files and pipes get the byte.
    void useStream(std::FILE* stream);
    void print(const std::string& text);
    void flush();
    bool isTerminal() const { return terminal_; }
    // A message after a progress line starts on a line of its own.
    void closeLine() {
        if (lineOpen_) print("\n");
    }

private:
    std::FILE* stream_ = stdout;
    bool lineOpen_ = false;
    bool markerAsUtf8_ = false;
    bool terminal_ = false;
};

// True if text written to `stream` lands on a terminal whose locale encodes characters in UTF-8.
bool isUtf8Terminal(std::FILE* stream);

// Milliseconds since the run began: the tick counter (wrapping at 2^32) and the elapsed clock.
class Clock {
public:
    std::uint64_t elapsed() const {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - origin_).count());
    }
    std::uint32_t tick() const { return static_cast<std::uint32_t>(elapsed()); }

private:
    std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
};

// The console's view of a run, told by the engine on the calling thread: `onStarted` for each
// compressed file (the status lines), a progress line on a terminal only (a log or a pipe
// would collect every rewrite), at most every 500 ms and always for a file's last byte, and the
// processing time once the file is complete. What the files held is kept for the run's last
// words (the report's total, whether a checksum vouched for the data).
class ProgressDisplay final : public Observer {
public:
    static constexpr std::uint32_t interval = 500;
    using StartAction = std::function<void(const PartStart&)>;

    ProgressDisplay(Console& console, const Clock& clock, bool verbose, bool decodeMode, StartAction onStarted)
        : console_(console), clock_(clock), verbose_(verbose), showsLine_(verbose && console.isTerminal()),
          decodeMode_(decodeMode), onStarted_(std::move(onStarted)) {}

    void started(const PartStart& start) override;
    void advanced(const Progress& progress) override;
    void finished(const PartEnd& end) override;

    // The last file's figures.
    const PartEnd& lastFile() const { return lastFile_; }
    // True unless a file without checksum was restored.
    bool allChecksummed() const { return allChecksummed_; }

private:
    void show();

    Console& console_;
    const Clock& clock_;
    bool verbose_;
    bool showsLine_;
    bool decodeMode_;
    StartAction onStarted_;
    unsigned threads_ = 0;  // multi-block: shown in place of the arena use
    Progress progress_;
    bool lastShown_ = false;
    std::uint64_t startClock_ = 0;
    std::uint32_t startTick_ = 0;
    std::uint32_t nextTick_ = 0;
    PartEnd lastFile_;
    bool allChecksummed_ = true;
};

}  // namespace vask
