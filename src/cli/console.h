// The program's console: the stream its texts go to, the run's clock, and the progress display
// that the coding loops step once every 256 bytes and for the last (inline; it looks at the
// clock no more often, since reading it costs more than coding a byte).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "cli/report.h"
#include "engine/container.h"
#include "engine/model_coder.h"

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

// The progress step of the coding loops: a line at most every 500 ms and always for the last byte,
// on a terminal only (a log or a pipe would collect every rewrite); the processing time is
// printed either way.
class ProgressDisplay {
public:
    static constexpr std::uint32_t interval = 500;

    ProgressDisplay(Console& console, const Clock& clock, bool verbose, bool decodeMode, const ModelCoder& coder,
                    std::function<std::uint64_t()> uncompressedPosition)
        : console_(console), clock_(clock), verbose_(verbose), showsLine_(verbose && console.isTerminal()),
          decodeMode_(decodeMode), coder_(coder), uncompressedPosition_(std::move(uncompressedPosition)) {}

    void start() {
        startClock_ = clock_.elapsed();
        startTick_ = nextTick_ = clock_.tick();
    }

    inline void step(std::uint64_t i, std::uint64_t length) {
        if (i < length) {
            // Look at the clock for the first byte and then once every 256 bytes.
            if (!showsLine_ || ((i - 1) & 255) != 0) return;
            std::uint32_t now = clock_.tick();
            if (now < nextTick_) return;
            nextTick_ = now + interval;
            show();
        } else if (verbose_) {
            if (showsLine_) show();
            console_.print(formatProcessingTime(clock_.tick() - startTick_, showsLine_));
        }
    }

private:
    void show();

    Console& console_;
    const Clock& clock_;
    bool verbose_;
    bool showsLine_;
    bool decodeMode_;
    const ModelCoder& coder_;
    std::function<std::uint64_t()> uncompressedPosition_;
    std::uint64_t startClock_ = 0;
    std::uint32_t startTick_ = 0;
    std::uint32_t nextTick_ = 0;
};

// The console's view of a multi-block run, told by the engine on the calling thread: `onStarted`
// once the workers are known (for the status lines), then a progress line over all blocks (on a
// terminal only, at most every 500 ms), and the processing time at the end.
class BlockProgressDisplay final : public BlockObserver {
public:
    using StartAction = std::function<void(const ModelSettings&, std::uint32_t blockSize, const ThreadPlan&)>;

    BlockProgressDisplay(Console& console, const Clock& clock, bool verbose, bool decodeMode, StartAction onStarted)
        : console_(console), clock_(clock), verbose_(verbose), showsLine_(verbose && console.isTerminal()),
          decodeMode_(decodeMode), onStarted_(std::move(onStarted)) {}

    void started(const ModelSettings& settings, std::uint32_t blockSize, const ThreadPlan& plan) override;
    void advanced(std::uint64_t sourceBytes, std::uint64_t packedBytes) override;
    // After a successful run.
    void finish();

private:
    void show();

    Console& console_;
    const Clock& clock_;
    bool verbose_;
    bool showsLine_;
    bool decodeMode_;
    StartAction onStarted_;
    unsigned threads_ = 1;
    std::uint64_t sourceBytes_ = 0, packedBytes_ = 0;
    std::uint64_t startClock_ = 0, nextShow_ = 0;
};

}  // namespace vask
