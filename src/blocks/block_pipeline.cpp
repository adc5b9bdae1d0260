// The multi-block worker pool and the cost estimate it orders its work by.
#include "blocks/block_pipeline.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

namespace vask {

namespace {

// Samples of 16 KiB, one every 256 KiB: a sixteenth of the block.
constexpr std::size_t sampleStride = std::size_t{1} << 18;
constexpr std::size_t sampleLength = std::size_t{1} << 14;
// A bit per hash of an 8-byte string, eight bits for every string of a sample.
constexpr int seenBits = 17;

}  // namespace

std::uint64_t estimateCodingCost(std::span<const std::uint8_t> block) {
    constexpr std::size_t gram = 8;
    if (block.size() < gram) return block.size();
    std::vector<std::uint64_t> seen(std::size_t{1} << (seenBits - 6));
    std::uint64_t novel = 0;
    std::uint64_t sampled = 0;
    for (std::size_t at = 0; at + gram <= block.size(); at += sampleStride) {
        const std::size_t end = std::min(at + sampleLength, block.size());
        std::fill(seen.begin(), seen.end(), 0);
        for (std::size_t i = at; i + gram <= end; ++i) {
            std::uint64_t string;
            std::memcpy(&string, block.data() + i, gram);
            const std::uint64_t hash = (string * 0x9E3779B97F4A7C15ull) >> (64 - seenBits);
            const std::uint64_t bit = std::uint64_t{1} << (hash & 63);
            std::uint64_t& word = seen[hash >> 6];
            novel += (word & bit) == 0;
            word |= bit;
        }
        sampled += end - at - (gram - 1);
    }
    return novel * block.size() / sampled;
}

BlockPipeline::BlockPipeline(unsigned threads, Work work) : work_(std::move(work)), limit_(2 * std::size_t{threads}) {
    try {
        for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { serve(); });
    } catch (const std::system_error&) {
    }
}

BlockPipeline::~BlockPipeline() {
    cancel();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    workReady_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void BlockPipeline::cancel() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_.store(true, std::memory_order_relaxed);
    }
    workReady_.notify_all();
    outputTaken_.notify_all();
}

namespace {

std::uint64_t bytesOf(const BlockJob& job) { return job.input.size() + std::uint64_t{job.outputLength}; }

}  // namespace

bool BlockPipeline::full() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (jobs_.size() < limit_) return false;
    if (jobs_.size() < std::max(limit_, maxSmallJobs) && bytesInFlight_ < limit_ * std::uint64_t{smallJobBytes})
        return false;
    announceWaiting(lock);
    return true;
}

bool BlockPipeline::empty() {
    std::lock_guard<std::mutex> lock(mutex_);
    return jobs_.empty();
}

void BlockPipeline::submit(std::unique_ptr<BlockJob> job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job->weight = bytesOf(*job);
        bytesInFlight_ += job->weight;
        unannouncedBytes_ += job->weight;
        jobs_.push_back(std::move(job));
        ++waiting_;
        // Small jobs are announced a batch at a time: a wake-up costs more than a tiny block.
        if (++unannounced_ < announceBatch && unannouncedBytes_ < smallJobBytes) return;
        unannounced_ = 0;
        unannouncedBytes_ = 0;
    }
    workReady_.notify_one();
}

void BlockPipeline::announceWaiting(std::unique_lock<std::mutex>& lock) {
    if (unannounced_ == 0) return;
    unannounced_ = 0;
    unannouncedBytes_ = 0;
    lock.unlock();
    workReady_.notify_all();
    lock.lock();
}

std::unique_ptr<BlockJob> BlockPipeline::takeOldest(std::chrono::milliseconds wait,
                                                    std::vector<std::uint8_t>* streamed) {
    if (streamed != nullptr) streamed->clear();
    std::unique_lock<std::mutex> lock(mutex_);
    auto ready = [&] {
        if (jobs_.empty()) return false;
        const BlockJob& oldest = *jobs_.front();
        return oldest.done || (streamed != nullptr && !oldest.output.empty());
    };
    // No wait at all is a look, not a timed sleep: a timed wait that has already expired still
    // sleeps for the kernel's timer slack, and a run of tiny blocks looks twice per block.
    if (wait.count() > 0) announceWaiting(lock);
    if (wait.count() <= 0 ? !ready() : !jobDone_.wait_for(lock, wait, ready)) return nullptr;
    if (streamed != nullptr) {
        // The caller's last buffer goes, so a large one never lingers as a small job's output.
        streamed->swap(jobs_.front()->output);
        std::vector<std::uint8_t>().swap(jobs_.front()->output);
        outputTaken_.notify_all();
    }
    if (!jobs_.front()->done) return nullptr;
    std::unique_ptr<BlockJob> job = std::move(jobs_.front());
    jobs_.pop_front();
    bytesInFlight_ -= job->weight;
    return job;
}

bool BlockPipeline::emit(BlockJob& job, const std::uint8_t* data, std::size_t length) {
    std::unique_lock<std::mutex> lock(mutex_);
    outputTaken_.wait(lock, [&] { return cancelled() || !isOldest(job) || job.output.size() < streamLimit; });
    if (cancelled()) return false;
    const bool oldest = isOldest(job);
    // A job behind the oldest keeps its whole block (its reservation counts it); the oldest
    // one only what the calling thread has not taken yet.
    if (job.output.capacity() == 0)
        job.output.reserve(oldest ? std::min<std::size_t>(job.outputLength, streamLimit + length) : job.outputLength);
    job.output.insert(job.output.end(), data, data + length);
    if (oldest) jobDone_.notify_all();
    return true;
}

void BlockPipeline::emit(BlockJob& job, std::vector<std::uint8_t>&& whole) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (job.output.empty())
        job.output = std::move(whole);
    else
        job.output.insert(job.output.end(), whole.begin(), whole.end());
    std::vector<std::uint8_t>().swap(whole);
    if (isOldest(job)) jobDone_.notify_all();
}

// The costliest job no worker has started; the oldest of equals. Called with the lock held and
// at least one job waiting; the jobs in flight are few, so a scan is enough.
BlockJob& BlockPipeline::costliestWaiting() {
    BlockJob* pick = nullptr;
    for (const std::unique_ptr<BlockJob>& job : jobs_) {
        if (!job->started && (pick == nullptr || job->cost > pick->cost)) pick = job.get();
    }
    return *pick;
}

void BlockPipeline::serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        workReady_.wait(lock, [this] { return stopping_ || cancelled() || waiting_ > 0; });
        if (stopping_ || cancelled()) return;
        BlockJob& job = costliestWaiting();
        job.started = true;
        --waiting_;
        lock.unlock();
        try {
            work_(job);
        } catch (const std::bad_alloc&) {
            job.status = Status::notEnoughMemory;
        }
        lock.lock();
        job.done = true;
        jobDone_.notify_all();
    }
}

}  // namespace vask
