// The worker pool of the multi-block calls and the jobs in flight. Jobs are handed back oldest
// first, so the file is written in order, but a free worker starts the costliest job waiting:
// the model's time goes with what it codes, blocks differ in that by three times and more, and
// a run on more blocks than workers otherwise waits at its end for a costly block that was
// started last. The order of work never changes a byte of any block. The oldest job's output
// is handed to the calling thread while it is made, so a block next in file order costs a
// small buffer and not its length; a failure cancels the run, and workers see that the next
// time they hand over output or read input.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "blocks/block_format.h"
#include "filter/stride_delta_filter.h"
#include "matcher/match_list.h"
#include "matcher/window_history.h"

namespace vask {

struct BlockJob {
    std::uint64_t number = 0;
    std::uint64_t cost = 0;  // expected work, in any unit shared by the jobs of one run
    std::vector<std::uint8_t> input;   // compressing: source bytes; decompressing: the frame's payload
    std::vector<std::uint8_t> output;  // compressing: the whole frame; decompressing: the restored bytes
    FrameKind kind = FrameKind::coded;
    std::uint64_t checksum = 0;      // decompressing: the checksum the file holds
    std::uint32_t outputLength = 0;  // decompressing: the block's length
    std::uint64_t reservation = 0;   // decompressing: the bytes of the memory limit it holds
    std::uint64_t weight = 0;        // the pipeline's: the bytes it counts in flight for it
    // The long-range format only. Compressing: the block's bytes (input holds its literals)
    // and the payload's opening, the match list with its length. Decompressing: where the
    // literals' payload starts in input and the parsed matches.
    SharedBlock whole;
    std::vector<std::uint8_t> listSection;
    std::size_t literalsAt = 0;
    std::vector<LongMatch> matches;
    bool filtered = false;   // version 3: the block goes through the x86-64 filter
    LiteralTransform transform = LiteralTransform::none;  // version 3, decompressing: how the literals were coded
    StrideCoding coding;                                  // and a stride-coded block's regions
    Statistics statistics;
    Status status = Status::ok;
    bool started = false;
    bool done = false;
};

// What the model will spend on a block of source, for ordering work only: the 8-byte strings
// that are new within samples of the block, scaled to its length. Novel strings are what make
// the model escape and grow, and they follow its time more closely than the bytes' entropy
// does. It reads a sixteenth of the block, so it costs little beside the coding.
std::uint64_t estimateCodingCost(std::span<const std::uint8_t> block);

class BlockPipeline {
public:
    using Work = std::function<void(BlockJob&)>;

    // Starts up to `threads` workers; fewer when the system refuses more (see started). At most
    // two jobs per worker are in flight, or, while the jobs are small, up to maxSmallJobs of
    // them: handed over one at a time, tiny blocks would cost a wake-up each and keep the
    // workers waiting on the calling thread.
    BlockPipeline(unsigned threads, Work work);
    ~BlockPipeline();
    BlockPipeline(const BlockPipeline&) = delete;
    BlockPipeline& operator=(const BlockPipeline&) = delete;

    bool started() const { return !workers_.empty(); }
    bool full();
    bool empty();
    void submit(std::unique_ptr<BlockJob> job);
    // The oldest job once it is done; null if there is none or it is not done within `wait`.
    // With `streamed`, output the oldest job has emitted so far is moved there (done or not),
    // and the wait also ends when there is some.
    std::unique_ptr<BlockJob> takeOldest(std::chrono::milliseconds wait,
                                         std::vector<std::uint8_t>* streamed = nullptr);

    // Called by a job's work: appends to the job's output. While the job is the oldest, it
    // waits until the calling thread has taken all but streamLimit bytes. False once cancelled:
    // the work should stop.
    bool emit(BlockJob& job, const std::uint8_t* data, std::size_t length);
    // The same for output that is whole at once (a stored block): moved, never held back.
    void emit(BlockJob& job, std::vector<std::uint8_t>&& whole);
    static constexpr std::size_t streamLimit = std::size_t{1} << 20;
    // Jobs count as small while the bytes in flight are below smallJobBytes per job slot.
    static constexpr std::size_t smallJobBytes = std::size_t{1} << 16;
    static constexpr std::size_t maxSmallJobs = 256;
    // Small jobs wake a worker this many at a time (or smallJobBytes of them), and whenever
    // the calling thread is about to wait.
    static constexpr std::size_t announceBatch = 16;

    // Jobs not started never start, waiting work is woken; the destructor cancels too.
    void cancel();
    bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }

private:
    void serve();
    void announceWaiting(std::unique_lock<std::mutex>& lock);
    BlockJob& costliestWaiting();
    bool isOldest(const BlockJob& job) const { return !jobs_.empty() && jobs_.front().get() == &job; }

    Work work_;
    std::size_t limit_;
    std::mutex mutex_;
    std::condition_variable workReady_;
    std::condition_variable jobDone_;      // also: the oldest job has emitted output
    std::condition_variable outputTaken_;  // the calling thread took the oldest job's output
    std::deque<std::unique_ptr<BlockJob>> jobs_;  // oldest first
    std::size_t waiting_ = 0;                     // jobs no worker has started
    std::uint64_t bytesInFlight_ = 0;             // of the jobs' input and restored output
    std::size_t unannounced_ = 0;                 // jobs submitted since a worker was woken
    std::uint64_t unannouncedBytes_ = 0;
    bool stopping_ = false;
    std::atomic<bool> cancelled_{false};
    std::vector<std::thread> workers_;  // last: started after everything they use
};

}  // namespace vask
