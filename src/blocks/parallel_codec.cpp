// The multi-block compress and decompress calls. The calling thread reads the source, cuts it
// into blocks (or frames, when decompressing), queues them for a pool of workers and writes the
// finished blocks in order, so reading, coding and writing overlap while the output stays a
// function of the data and the settings alone. Each block gets a fresh run object and arena, so
// no coded body depends on what a worker coded before (in version 1 the body is the
// single-stream file of the block, in versions 2 and 3 of its literals). At most two blocks
// per worker are in flight. Decompressing, the file is untrusted: every frame is checked
// against the file header before its payload is read, and a memory limit counts the arenas and
// the blocks held, so a block is read only when it fits; the block next in file order streams
// to the sink as it is decoded and costs its arena, not its length.
//
// In the long-range format the calling thread also runs the match pass on each block before
// queuing its literals, and, restoring, the copy pass on each block as it comes back in order:
// both touch every byte once, far faster than the model, so they overlap the workers' coding.
// The window of earlier blocks is what that adds to the memory, once per run.
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "blocks/block_format.h"
#include "blocks/block_frame.h"
#include "blocks/block_frame_v3.h"
#include "blocks/block_pipeline.h"
#include "blocks/concatenation.h"
#include "blocks/library_calls.h"
#include "filter/x86_64_filter.h"
#include "matcher/long_range_matcher.h"
#include "stream/container.h"
#include "stream/single_stream.h"

namespace vask {

namespace {

using Bytes = std::vector<std::uint8_t>;

// How long the calling thread waits for the oldest block before telling the observer again.
constexpr std::chrono::milliseconds progressInterval{200};
// A damaged length must not make the reader allocate gigabytes before the data proves short.
constexpr std::size_t readGrowth = std::size_t{16} << 20;

// Reads until `length` bytes have arrived or the source ends: the count, or -1 on a read error.
long long readFully(ByteSource& source, std::uint8_t* data, std::size_t length) {
    std::size_t got = 0;
    while (got < length) {
        long part = source.read(data + got, length - got);
        if (part < 0) return -1;
        if (part == 0) break;
        got += static_cast<std::size_t>(part);
    }
    return static_cast<long long>(got);
}

// Appends up to `length` bytes from the source to `out`, growing it as the bytes arrive.
long long appendFully(ByteSource& source, Bytes& out, std::size_t length) {
    std::size_t got = 0;
    while (got < length) {
        std::size_t chunk = std::min(length - got, readGrowth);
        std::size_t start = out.size();
        out.resize(start + chunk);
        long long part = readFully(source, out.data() + start, chunk);
        if (part < 0) return -1;
        out.resize(start + static_cast<std::size_t>(part));
        got += static_cast<std::size_t>(part);
        if (static_cast<std::size_t>(part) < chunk) break;
    }
    return static_cast<long long>(got);
}

void addStatistics(Statistics& total, const Statistics& block) {
    for (int i = 0; i < costClassCount; ++i) {
        std::uint64_t sum = std::uint64_t{total.bytes[i]} + block.bytes[i];
        total.bytes[i] = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, UINT32_MAX));
    }
}

std::uint64_t physicalMemory() {
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

std::uint64_t arenaBytes(int memoryMB) { return std::uint64_t{static_cast<std::uint32_t>(std::max(memoryMB, 0))} << 20; }

std::uint64_t effectiveLimit(std::uint64_t memoryLimit) {
    return memoryLimit == 0 ? defaultMemoryLimit() : memoryLimit;
}

// Lowers the plan to the most workers for which workers x perWorker - slack fits in `limit`.
void workersWithin(std::uint64_t limit, std::uint64_t perWorker, std::uint64_t slack, ThreadPlan& plan) {
    if (perWorker == 0 || limit >= noMemoryLimit - slack) return;
    std::uint64_t fit = (limit + slack) / perWorker;
    if (fit < plan.threads) {
        plan.threads = static_cast<unsigned>(fit);
        plan.cappedByMemory = true;
    }
}

// The processors this process may run on: a container or `taskset` may allow fewer than the
// machine has, and a worker per machine core would then only take turns.
unsigned usableCores() {
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    return std::max(1u, std::thread::hardware_concurrency());
}

ThreadPlan requestedPlan(unsigned requestedThreads) {
    ThreadPlan plan;
    unsigned cores = usableCores();
    plan.threads = std::min(requestedThreads == 0 ? cores : requestedThreads, maxThreads);
    return plan;
}

// Decompressing, each worker holds its arena and the block it decodes, except that the block
// next in file order streams to the sink. Threads 0: not even one arena fits.
ThreadPlan planDecodingThreads(int memoryMB, std::uint32_t blockSize, unsigned requestedThreads,
                               std::uint64_t limit) {
    ThreadPlan plan = requestedPlan(requestedThreads);
    workersWithin(limit, arenaBytes(memoryMB) + blockSize, blockSize, plan);
    return plan;
}

// Codes one long-range block (version 2 or 3) into its complete frame; a cancelled run stops it
// at its next buffer.
void compressLongRangeBlock(BlockJob& job, const ModelSettings& settings, std::uint16_t version,
                            std::span<const std::uint8_t> fileHeader, const BlockPipeline& pipeline,
                            std::atomic<std::uint64_t>& done) {
    const auto stopped = [&pipeline] { return pipeline.cancelled(); };
    job.status = version == binaryDataVersion
                     ? encodeBinaryFrame(job.listSection, job.input, job.whole->size(), job.filtered, settings,
                                         job.output, job.statistics, done, stopped)
                     : encodeLongRangeFrame(job.listSection, job.input, job.whole->size(), settings, job.output,
                                            job.statistics, done, stopped);
    if (job.status != Status::ok) return;
    appendLongRangeChecksum(*job.whole, job.number, fileHeader, job.output);
    job.input = Bytes();
    job.whole = nullptr;
}

// The frame of one block, coded by a worker; a cancelled run stops it at its next buffer.
void compressBlock(BlockJob& job, const ModelSettings& settings, const BlockPipeline& pipeline,
                   std::atomic<std::uint64_t>& done) {
    job.status = encodeBlockFrame(job.input, settings, job.number, job.output, job.statistics, done,
                                  [&pipeline] { return pipeline.cancelled(); });
    if (job.status == Status::ok) job.input = Bytes();
}

// The restored bytes of a block on their way to the pipeline.
class EmittingSink final : public ByteSink {
public:
    EmittingSink(BlockPipeline& pipeline, BlockJob& job) : pipeline_(pipeline), job_(job) {}
    bool write(const std::uint8_t* data, std::size_t length) override { return pipeline_.emit(job_, data, length); }

private:
    BlockPipeline& pipeline_;
    BlockJob& job_;
};

// Restores a version 2 or 3 block's literals into its output (a transformed block's with the
// transform undone): they wait there, whole, for the copy pass, which checks the block's
// checksum.
void decompressLiterals(BlockJob& job, const BlockPipeline& pipeline, std::atomic<std::uint64_t>& done) {
    job.status = decodeBinaryLiterals(job.kind, std::span<const std::uint8_t>(job.input).subspan(job.literalsAt),
                                      job.transform, job.coding, literalCountOf(job.outputLength, job.matches), job.output, done,
                                      [&pipeline] { return pipeline.cancelled(); });
}

// Restores one block and checks it; the reader has checked the frame's head against the file.
void decompressBlock(BlockJob& job, BlockPipeline& pipeline, std::atomic<std::uint64_t>& done) {
    if (job.kind == FrameKind::stored) {
        if (blockChecksum(job.input, {}, job.number) != job.checksum) job.status = Status::damaged;
        done.fetch_add(job.input.size(), std::memory_order_relaxed);
        pipeline.emit(job, std::move(job.input));
        return;
    }
    EmittingSink sink(pipeline, job);
    job.status = restoreCodedBlock(job.input, job.number, job.checksum, sink, done);
    job.input = Bytes();
}

// Bytes handed to a sink, counted.
class CountingSink {
public:
    explicit CountingSink(ByteSink& sink) : sink_(sink) {}
    bool write(const std::uint8_t* data, std::size_t length) {
        if (length == 0) return true;
        written_ += length;
        return sink_.write(data, length);
    }
    std::uint64_t written() const { return written_; }

private:
    ByteSink& sink_;
    std::uint64_t written_ = 0;
};

// The figures of a multi-block run for its observer.
Progress blockProgress(std::uint64_t sourceBytes, std::uint64_t packedBytes, bool last) {
    Progress progress;
    progress.sourceBytes = sourceBytes;
    progress.packedBytes = packedBytes;
    progress.last = last;
    return progress;
}

}  // namespace

std::uint64_t defaultMemoryLimit() {
    std::uint64_t memory = physicalMemory();
    struct rlimit space {};
    if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY &&
        (memory == 0 || space.rlim_cur < memory))
        memory = space.rlim_cur;
    return memory == 0 ? noMemoryLimit : memory / 4 * 3;
}

namespace {

// A limit less what a run holds once, beside its workers.
std::uint64_t limitBeside(std::uint64_t limit, std::uint64_t held) {
    if (limit == noMemoryLimit) return limit;
    // 0 would stand for the default limit: 1 is the least there is.
    return limit > held ? limit - held : 1;
}

// The match pass's table.
std::uint64_t matcherTableBytes(std::uint64_t window) {
    return std::uint64_t{sizeof(std::uint64_t)} << matcherTableBits(window);
}

}  // namespace

std::uint64_t windowInMemory(std::uint64_t memoryLimit, std::uint64_t window) {
    return std::min(window, effectiveLimit(memoryLimit) / 4);
}

ThreadPlan planThreads(int memoryMB, std::uint32_t blockSize, unsigned requestedThreads, std::uint64_t memoryLimit) {
    ThreadPlan plan = requestedPlan(requestedThreads);
    // Each worker holds its arena and, in flight, up to two blocks of input and two of output.
    workersWithin(effectiveLimit(memoryLimit), arenaBytes(memoryMB) + 4 * std::uint64_t{blockSize}, 0, plan);
    plan.threads = std::max(plan.threads, 1u);
    return plan;
}

namespace {

Status compressBlocksOnWorkers(ByteSource& input, const ModelSettings& settings, const ParallelSettings& parallel,
                               ByteSink& output, Statistics* statistics, Observer* observer) {
    const auto version = static_cast<std::uint16_t>(parallel.independentBlocks ? independentBlocksVersion
                                                                                : parallel.formatVersion);
    // A long-range run holds the window and the tables beside its workers.
    const std::uint64_t held = version == independentBlocksVersion ? 0
                               : version == longRangeVersion
                                   ? parallel.window + matcherTableBytes(parallel.window)
                                   : parallel.window + BinaryDataStage::tableBytes(parallel.window, parallel.blockSize);
    const ThreadPlan plan = planThreads(settings.memoryMB, parallel.blockSize, parallel.threads,
                                        limitBeside(effectiveLimit(parallel.memoryLimit), held));
    if (observer != nullptr) observer->started(PartStart{settings, parallel.blockSize, plan, 0});

    CountingSink sink(output);
    BlockFileHeader fileHeader{parallel.blockSize, settings, version, parallel.window};
    std::uint8_t headerBytes[blockFileHeaderSize + windowFieldSize];
    const std::span<const std::uint8_t> header(headerBytes, writeBlockFileHeader(fileHeader, headerBytes));
    if (!sink.write(header.data(), header.size())) return Status::writeError;

    std::unique_ptr<LongRangeStage> longRange;
    std::unique_ptr<BinaryDataStage> binaryData;
    if (version == longRangeVersion) longRange = std::make_unique<LongRangeStage>(parallel.window, parallel.blockSize);
    if (version == binaryDataVersion)
        // The calling thread and one per worker: the workers wait for the stage.
        binaryData = std::make_unique<BinaryDataStage>(parallel.window, parallel.blockSize, plan.threads + 1);
    std::atomic<std::uint64_t> sourceDone{0};
    BlockPipeline pipeline(plan.threads, [&](BlockJob& job) {
        if (job.whole != nullptr)
            compressLongRangeBlock(job, settings, version, header, pipeline, sourceDone);
        else
            compressBlock(job, settings, pipeline, sourceDone);
    });
    if (!pipeline.started()) return Status::notEnoughMemory;
    Statistics total;
    auto deliver = [&](const BlockJob& job) {
        if (job.status != Status::ok) return job.status;
        if (!sink.write(job.output.data(), job.output.size())) return Status::writeError;
        addStatistics(total, job.statistics);
        return Status::ok;
    };
    std::uint64_t nextNumber = 0;
    std::uint64_t sourceLength = 0;
    bool sourceEnded = false;
    for (;;) {
        // Finished blocks first: writing them frees room for the next.
        if (std::unique_ptr<BlockJob> job = pipeline.takeOldest(std::chrono::milliseconds(0))) {
            if (Status status = deliver(*job); status != Status::ok) return status;
            continue;
        }
        if (!sourceEnded && !pipeline.full()) {
            auto job = std::make_unique<BlockJob>();
            job->number = nextNumber;
            Bytes block;
            long long got = appendFully(input, block, parallel.blockSize);
            if (got < 0) return Status::readError;
            sourceEnded = static_cast<std::uint64_t>(got) < parallel.blockSize;
            if (got == 0) continue;
            sourceLength += static_cast<std::uint64_t>(got);
            ++nextNumber;
            if (longRange) {
                job->whole = std::make_shared<const Bytes>(std::move(block));
                longRange->prepare(job->whole, job->listSection, job->input);
            } else if (binaryData) {
                job->whole = std::make_shared<const Bytes>(std::move(block));
                job->filtered = binaryData->prepare(job->whole, job->listSection, job->input);
            } else {
                job->input = std::move(block);
            }
            job->cost = estimateCodingCost(job->input);
            pipeline.submit(std::move(job));
            continue;
        }
        if (sourceEnded && pipeline.empty()) break;
        if (std::unique_ptr<BlockJob> job = pipeline.takeOldest(progressInterval)) {
            if (Status status = deliver(*job); status != Status::ok) return status;
        }
        if (observer != nullptr)
            observer->advanced(blockProgress(sourceDone.load(std::memory_order_relaxed), sink.written(), false));
    }
    std::uint8_t endMarker[endMarkerSize];
    writeEndMarker(sourceLength, endMarker);
    if (!sink.write(endMarker, sizeof endMarker)) return Status::writeError;
    if (statistics != nullptr) *statistics = total;
    if (observer != nullptr) {
        observer->advanced(blockProgress(sourceLength, sink.written(), true));
        observer->finished(PartEnd{sourceLength, sink.written(), true, false});
    }
    return Status::ok;
}

}  // namespace

Status compressBlocks(ByteSource& input, const ModelSettings& settings, const ParallelSettings& parallel,
                      ByteSink& output, Statistics* statistics, Observer* observer) {
    if (statistics != nullptr) *statistics = Statistics();
    if (!settingsAreValid(settings) || parallel.blockSize < minBlockSize || parallel.blockSize > maxBlockSize ||
        parallel.window > maxWindow ||
        (!parallel.independentBlocks && parallel.formatVersion != longRangeVersion &&
         parallel.formatVersion != binaryDataVersion))
        return Status::invalidSettings;
    try {
        return compressBlocksOnWorkers(input, settings, parallel, output, statistics, observer);
    } catch (const std::bad_alloc&) {
        return Status::notEnoughMemory;
    }
}

namespace {

// The restored bytes on their way to the caller's sink, small pieces gathered: a file of tiny
// blocks would otherwise cost the sink a call (and a program a system call) per block.
class GatheredOutput {
public:
    explicit GatheredOutput(ByteSink& sink) : sink_(sink) {}
    bool write(const std::uint8_t* data, std::size_t length) {
        if (length >= gathered) return flush() && sink_.write(data, length);
        if (pending_.size() + length > gathered && !flush()) return false;
        pending_.insert(pending_.end(), data, data + length);
        return true;
    }
    bool flush() {
        if (pending_.empty()) return true;
        const bool written = sink_.write(pending_.data(), pending_.size());
        pending_.clear();
        return written;
    }

private:
    static constexpr std::size_t gathered = std::size_t{1} << 16;
    ByteSink& sink_;
    Bytes pending_;
};

// The destination as the window's backing: the restored bytes read back from where they went.
// Version 3's window holds a filtered block as filtered, so such a block is read back whole and
// filtered again; every block but the last is whole, and the last is never read back.
class DestinationWindow final : public WindowBacking {
public:
    DestinationWindow(const OutputPlace& output, GatheredOutput& gathered, std::uint32_t blockSize, bool filtering)
        : sink_(output.readBack), start_(output.start), gathered_(gathered), blockSize_(blockSize),
          filtering_(filtering) {}
    bool used() const { return sink_ != nullptr; }
    // The block a filtered block is read back into, counted from the start of the run: whether
    // one will be read back is known only when it is.
    std::uint64_t heldBytes() const { return readBackBlockBytes(used(), filtering_, blockSize_); }
    static std::uint64_t readBackBlockBytes(bool readBack, bool filtering, std::uint32_t blockSize) {
        return readBack && filtering ? blockSize : 0;
    }
    // Version 3: the next block in file order, and whether it went through the filter.
    void addBlock(bool filtered) { filtered_.push_back(filtered); }
    bool readAt(std::uint64_t position, std::uint8_t* data, std::size_t length) override {
        // What is still gathered is new, never read back, but the sink must hold all before it.
        if (!gathered_.flush()) return false;
        for (std::uint64_t at = position; at < position + length;) {
            const std::uint64_t number = at / blockSize_;
            const std::uint64_t blockStart = number * blockSize_;
            const std::uint64_t end = std::min<std::uint64_t>(position + length, blockStart + blockSize_);
            std::uint8_t* out = data + (at - position);
            const auto part = static_cast<std::size_t>(end - at);
            if (number < filtered_.size() && filtered_[static_cast<std::size_t>(number)]) {
                block_.resize(blockSize_);
                if (!readRestored(blockStart, block_.data(), block_.size())) return false;
                encodeX86_64(block_);
                std::memcpy(out, block_.data() + (at - blockStart), part);
            } else if (!readRestored(at, out, part)) {
                return false;
            }
            at = end;
        }
        return true;
    }

private:
    bool readRestored(std::uint64_t position, std::uint8_t* data, std::size_t length) {
        for (std::size_t done = 0; done < length;) {
            const long got = sink_->readBack(start_ + position + done, data + done, length - done);
            if (got <= 0) {
                if (got == 0) errno = EIO;
                return false;
            }
            done += static_cast<std::size_t>(got);
        }
        return true;
    }

    ReadBackSink* sink_;
    std::uint64_t start_;
    GatheredOutput& gathered_;
    std::uint32_t blockSize_;
    bool filtering_;  // version 3, whose blocks may have gone through the filter
    std::vector<bool> filtered_;
    Bytes block_;
};

// The calling thread's side of a multi-block decompression: reads the frames in order, checks
// each against the file header before its payload is read, hands the blocks to the workers when
// the memory limit has room for them and writes the restored bytes in order.
class BlockReader {
public:
    BlockReader(ByteSource& input, const OutputPlace& output, const BlockFileHeader& file, unsigned threads,
                std::uint64_t memoryLimit, Observer* observer)
        : input_(input),
          output_(output.sink),
          file_(file),
          threads_(threads),
          memoryLimit_(memoryLimit),
          observer_(observer),
          destination_(output, output_, file.blockSize, file.version == binaryDataVersion),
          history_(file.window, file.blockSize, windowInMemory(memoryLimit, file.window), memoryLimit,
                   output.readBack != nullptr ? &destination_ : nullptr),
          headerLength_(writeBlockFileHeader(file, headerBytes_)),
          packedRead_(headerLength_),
          pipeline_(threads, [this](BlockJob& job) {
              if (hasWindow(file_.version))
                  decompressLiterals(job, pipeline_, sourceDone_);
              else
                  decompressBlock(job, pipeline_, sourceDone_);
          }) {}

    Status run() {
        if (!pipeline_.started()) return Status::notEnoughMemory;
        for (;;) {
            // Restored bytes first, then the next frame: both at every turn, so the workers
            // stay fed while the oldest block streams.
            if (!deliverOldest(std::chrono::milliseconds(0))) return failure_;
            bool progressed = delivered_;
            if (!framesEnded_ && !pipeline_.full() && takeFrame()) {
                if (failure_ != Status::ok) return failure_;
                progressed = true;
            }
            if (framesEnded_ && pipeline_.empty()) {
                if (!output_.flush()) return Status::writeError;
                if (observer_ != nullptr) observer_->advanced(blockProgress(sourceLength_, packedRead_, true));
                return Status::ok;
            }
            if (!progressed && !deliverOldest(progressInterval)) return failure_;
            if (observer_ != nullptr)
                observer_->advanced(blockProgress(sourceDone_.load(std::memory_order_relaxed), packedRead_, false));
        }
    }

    // What the whole file held: its original bytes and its compressed bytes.
    std::uint64_t sourceLength() const { return sourceLength_; }
    std::uint64_t packedRead() const { return packedRead_; }
    // The system's reason after Status::temporaryFileError.
    int spillError() const { return history_.spillError(); }

private:
    // A frame whose head (and a coded block's header) has been read and checked, waiting for
    // room in the memory limit.
    struct PendingFrame {
        FrameKind kind = FrameKind::coded;
        std::uint32_t length = 0;       // of the payload
        std::uint32_t blockLength = 0;  // of the restored block
        std::uint8_t header[containerHeaderSize] = {};
        // Versions 2 and 3: the payload's opening, read and checked (the list's length field,
        // the list and a coded body's header), where the body starts in it, and its matches.
        Bytes listSection;
        std::size_t bodyAt = 0;
        std::vector<LongMatch> matches;
        bool filtered = false;   // version 3
        LiteralTransform transform = LiteralTransform::none;  // version 3
        StrideCoding coding;
        std::uint64_t transformedLength = 0;  // a line-coded block's literals as its body holds them
    };

    // Writes what the oldest job has restored so far, and settles it once it is done. False on
    // a failure (in failure_); delivered_ tells whether anything came.
    bool deliverOldest(std::chrono::milliseconds wait) {
        // A long-range block's literals wait whole in its output for the copy pass.
        const bool longRange = hasWindow(file_.version);
        std::unique_ptr<BlockJob> job = pipeline_.takeOldest(wait, longRange ? nullptr : &streamed_);
        delivered_ = job != nullptr || !streamed_.empty();
        if (job != nullptr) {
            buffered_ -= job->reservation;
            if (job->kind == FrameKind::coded) --codedInFlight_;
            if (job->status != Status::ok) return fail(job->status);
            if (longRange) return deliverRebuilt(*job);
        }
        return write(streamed_.data(), streamed_.size());
    }

    // The copy pass: the block rebuilt from its literals and the window, checked, written and
    // kept for the blocks after it.
    // A filtered block is written as restored and kept as the window holds it.
    bool deliverRebuilt(BlockJob& job) {
        auto rebuilt = std::make_shared<Bytes>();
        Bytes restored;
        const std::span<const std::uint8_t> header(headerBytes_, headerLength_);
        const Status status =
            job.filtered ? rebuildBinaryBlock(history_, job.matches, job.output, job.outputLength, true, job.input,
                                              job.number, header, job.checksum, *rebuilt, restored)
                         : rebuildLongRangeBlock(history_, job.matches, job.output, job.outputLength, job.input,
                                                 job.number, header, job.checksum, *rebuilt);
        if (status != Status::ok)
            // A piece of the window that cannot be read back is the fault of the destination or
            // of the temporary file, not damage.
            return fail(history_.spillError() == 0 ? status
                        : destination_.used() ? Status::writeError
                                              : Status::temporaryFileError);
        sourceDone_.fetch_add(job.outputLength - job.output.size(), std::memory_order_relaxed);
        const Bytes& written = job.filtered ? restored : *rebuilt;
        if (!write(written.data(), written.size())) return false;
        if (file_.version == binaryDataVersion) destination_.addBlock(job.filtered);
        switch (history_.append(std::move(rebuilt))) {
            case WindowHistory::Appended::ok: return true;
            case WindowHistory::Appended::overLimit: return fail(Status::overMemoryLimit);
            case WindowHistory::Appended::spillFailed: break;
        }
        return fail(Status::temporaryFileError);
    }

    bool write(const std::uint8_t* data, std::size_t length) {
        if (length != 0 && !output_.write(data, length)) return fail(Status::writeError);
        return true;
    }

    bool fail(Status status) {
        failure_ = status;
        framesEnded_ = true;
        return false;
    }

    // Reads exactly `length` bytes or records why not (an early end is damage).
    bool readExact(std::uint8_t* data, std::size_t length) {
        long long got = readFully(input_, data, length);
        packedRead_ += static_cast<std::uint64_t>(std::max(got, 0LL));
        if (got == static_cast<long long>(length)) return true;
        return fail(got < 0 ? Status::readError : Status::damaged);
    }

    // One step with the next frame: reads its head, or reads a waiting frame's payload once it
    // fits. False when it has to wait for blocks to be delivered first.
    bool takeFrame() {
        if (!pending_) {
            readFrameHead();
            return true;
        }
        const bool longRange = hasWindow(file_.version);
        if (pending_->kind == FrameKind::stored && pipeline_.empty() && !longRange) {
            streamStoredBlock();
            return true;
        }
        // A coded block holds its payload and, unless it is next in file order and streams,
        // its restored bytes; a stored block's payload is its restored bytes. A long-range block
        // holds its payload and its literals until the copy pass, which rebuilds it beside the
        // window; its matches say how few literals a long block may have. Every job's own
        // bookkeeping counts too, for a file of tiny blocks.
        const bool coded = pending_->kind == FrameKind::coded;
        const std::uint64_t bookkeeping = sizeof(BlockJob) + pending_->matches.size() * sizeof(LongMatch);
        // A filtered block is rebuilt as the window holds it, then restored beside that copy; a
        // transformed block's literals are decoded as transformed first.
        const std::uint64_t literals = literalCountOf(pending_->blockLength, pending_->matches);
        const std::uint64_t reservation =
            bookkeeping + (longRange ? std::uint64_t{pending_->length} + literals + pending_->blockLength +
                                           (pending_->filtered ? pending_->blockLength : 0) +
                                           pending_->transformedLength
                                     : pending_->length + (coded && !pipeline_.empty() ? pending_->blockLength : 0));
        const std::uint64_t arenas = std::min<std::uint64_t>(codedInFlight_ + (coded ? 1 : 0), threads_) *
                                     arenaBytes(file_.settings.memoryMB);
        // The window counts whole, the part in the temporary file too: the limit bounds the disk
        // a small file that claims a large window can fill.
        if (arenas + buffered_ + history_.countedBytes() + destination_.heldBytes() + reservation <= memoryLimit_) {
            queueBlock(reservation);
            return true;
        }
        if (!pipeline_.empty()) return false;
        fail(Status::overMemoryLimit);
        return true;
    }

    // Reads the next frame's head and checks it, or ends the frames at the end marker. Only the
    // last block may be shorter than the block size, and a frame longer than its block allows
    // is refused before its payload is read.
    void readFrameHead() {
        std::uint8_t head[frameHeadSize];
        if (!readExact(head, 1)) return;
        const auto kind = static_cast<FrameKind>(head[0]);
        if (kind == FrameKind::end) {
            std::uint8_t total[endMarkerSize - 1];
            if (!readExact(total, sizeof total)) return;
            if (loadLE(total, 8) != sourceLength_) fail(Status::damaged);
            framesEnded_ = true;
            return;
        }
        if ((kind != FrameKind::coded && kind != FrameKind::stored) || lastBlockSeen_) {
            fail(Status::damaged);
            return;
        }
        if (!readExact(head + 1, frameHeadSize - 1)) return;
        PendingFrame frame;
        frame.kind = kind;
        frame.length = static_cast<std::uint32_t>(loadLE(head + 1, 4));
        if (hasWindow(file_.version)) {
            readLongRangeHead(frame);
            return;
        }
        StreamHeadSource source(*this);
        IndependentHead parsed;
        if (Status status = readIndependentHead(file_, kind, frame.length, source, parsed); status != Status::ok) {
            fail(status);
            return;
        }
        std::copy(parsed.opening.begin(), parsed.opening.end(), frame.header);
        frame.blockLength = static_cast<std::uint32_t>(parsed.blockLength);
        lastBlockSeen_ = frame.blockLength < file_.blockSize;
        pending_ = frame;
    }

    // The payload's bytes in order, for the frame-head reader, counted as they are read.
    class StreamHeadSource final : public FrameHeadSource {
    public:
        explicit StreamHeadSource(BlockReader& reader) : reader_(reader) {}
        Status append(Bytes& out, std::size_t length) override {
            // Grown as the bytes arrive: a damaged length costs what the file holds.
            const long long got = appendFully(reader_.input_, out, length);
            reader_.packedRead_ += static_cast<std::uint64_t>(std::max(got, 0LL));
            if (got < 0) return Status::readError;
            return static_cast<std::uint64_t>(got) < length ? Status::damaged : Status::ok;
        }

    private:
        BlockReader& reader_;
    };

    // The rest of a version 2 or 3 frame's head: the match list, read, decoded when coded and
    // parsed, then a coded body's header; the block's length follows from them.
    void readLongRangeHead(PendingFrame& frame) {
        StreamHeadSource source(*this);
        LongRangeHead head;
        if (Status status = vask::readLongRangeHead(file_, frame.kind, frame.length, source, head); status != Status::ok) {
            fail(status);
            return;
        }
        frame.listSection = std::move(head.opening);
        frame.bodyAt = head.bodyAt;
        frame.matches = std::move(head.matches);
        frame.filtered = head.filtered;
        frame.transform = head.transform;
        frame.coding = std::move(head.coding);
        if (head.transform != LiteralTransform::none)
            frame.transformedLength = frame.kind == FrameKind::coded
                                          ? readHeader(frame.listSection.data() + frame.bodyAt).sourceLength
                                          : frame.length - head.bodyAt;
        // A stride-coded block's stored bytes are held apart until they join the literals.
        frame.transformedLength += frame.coding.stored.size();
        frame.blockLength = static_cast<std::uint32_t>(head.blockLength);
        lastBlockSeen_ = head.blockLength < file_.blockSize;
        pending_ = std::move(frame);
    }

    // Reads the waiting frame's payload and checksum and hands the block to the workers.
    void queueBlock(std::uint64_t reservation) {
        PendingFrame frame = std::move(*pending_);
        pending_.reset();
        auto job = std::make_unique<BlockJob>();
        job->number = nextNumber_;
        job->kind = frame.kind;
        job->outputLength = frame.blockLength;
        job->input = std::move(frame.listSection);
        job->literalsAt = frame.bodyAt;
        job->matches = std::move(frame.matches);
        job->filtered = frame.filtered;
        job->transform = frame.transform;
        job->coding = std::move(frame.coding);
        std::size_t alreadyRead = job->input.size();
        // A long-range frame's opening holds a coded body's header already.
        if (frame.kind == FrameKind::coded && !hasWindow(file_.version)) {
            job->input.insert(job->input.end(), frame.header, frame.header + containerHeaderSize);
            alreadyRead += containerHeaderSize;
        }
        // Grown as the bytes arrive: a file cut short costs what it holds, not what it claims.
        long long got = appendFully(input_, job->input, frame.length - alreadyRead);
        packedRead_ += static_cast<std::uint64_t>(std::max(got, 0LL));
        if (got < 0) {
            fail(Status::readError);
            return;
        }
        if (static_cast<std::uint64_t>(got) < frame.length - alreadyRead) {
            fail(Status::damaged);
            return;
        }
        std::uint8_t sum[checksumSize];
        if (!readExact(sum, sizeof sum)) return;
        job->checksum = loadLE(sum, checksumSize);
        // Decoding takes time as coding did, and the coded length measures that exactly.
        job->cost = frame.kind == FrameKind::coded ? frame.length - job->literalsAt : 0;
        job->reservation = reservation;
        buffered_ += reservation;
        if (frame.kind == FrameKind::coded) ++codedInFlight_;
        sourceLength_ += frame.blockLength;
        ++nextNumber_;
        pipeline_.submit(std::move(job));
    }

    // A stored block with nothing before it in flight goes straight from source to sink, a
    // piece at a time, and is checked at its end.
    void streamStoredBlock() {
        const std::uint32_t length = pending_->length;
        pending_.reset();
        BlockChecksum sum(nextNumber_);
        Bytes piece(std::min<std::size_t>(length, BlockPipeline::streamLimit));
        for (std::uint32_t left = length; left != 0;) {
            const std::size_t part = std::min<std::size_t>(left, piece.size());
            if (!readExact(piece.data(), part)) return;
            sum.add({piece.data(), part});
            if (!write(piece.data(), part)) return;
            sourceDone_.fetch_add(part, std::memory_order_relaxed);
            left -= static_cast<std::uint32_t>(part);
        }
        std::uint8_t stored[checksumSize];
        if (!readExact(stored, sizeof stored)) return;
        if (loadLE(stored, checksumSize) != sum.value()) {
            fail(Status::damaged);
            return;
        }
        sourceLength_ += length;
        ++nextNumber_;
    }

    ByteSource& input_;
    GatheredOutput output_;
    const BlockFileHeader file_;
    const unsigned threads_;
    const std::uint64_t memoryLimit_;
    Observer* observer_;
    DestinationWindow destination_;
    WindowHistory history_;  // versions 2 and 3: the blocks a match may still reach, as it sees them
    // The header as the file holds it (every field is checked to be as a compressor writes it).
    std::uint8_t headerBytes_[blockFileHeaderSize + windowFieldSize];
    std::size_t headerLength_;
    std::atomic<std::uint64_t> sourceDone_{0};
    std::uint64_t packedRead_;
    std::uint64_t sourceLength_ = 0;
    std::uint64_t nextNumber_ = 0;
    std::optional<PendingFrame> pending_;
    std::uint64_t buffered_ = 0;        // reservations of the jobs in flight
    std::uint64_t codedInFlight_ = 0;   // jobs in flight that will need an arena
    Bytes streamed_;
    bool delivered_ = false;
    bool lastBlockSeen_ = false;
    bool framesEnded_ = false;
    Status failure_ = Status::ok;
    BlockPipeline pipeline_;  // last: its workers stop before the members they use go
};

}  // namespace

bool arenaWithinLimit(int memoryMB, std::uint64_t memoryLimit) {
    return arenaBytes(memoryMB) <= effectiveLimit(memoryLimit);
}

Status restoreBlockFile(ByteReader& packed, const OutputPlace& output, const ParallelSettings& parallel,
                        Observer* observer, std::uint64_t fileNumber, PartEnd& end) {
    std::uint8_t headerBytes[blockFileHeaderSize];
    long got = packed.read(headerBytes, sizeof headerBytes);
    if (got < 0) return Status::readError;
    // The format's magic is there, so a file too short for the rest of its header was cut.
    if (got != static_cast<long>(sizeof headerBytes)) return Status::damaged;
    BlockFileHeader file;
    if (!readBlockFileHeader(headerBytes, file)) return refusedHeaderStatus(headerBytes);
    if (hasWindow(file.version)) {
        std::uint8_t window[windowFieldSize];
        long windowGot = packed.read(window, sizeof window);
        if (windowGot < 0) return Status::readError;
        // The magic and version are there, so a file too short for the window was cut.
        if (windowGot != static_cast<long>(sizeof window) || !readWindowField(window, file)) return Status::damaged;
    }
    const std::uint64_t limit = effectiveLimit(parallel.memoryLimit);
    // A long-range run holds its window beside the workers, up to the part it spills, and, when
    // it reads a filtered window back from the destination, a block to filter it again in.
    const std::uint64_t held =
        (hasWindow(file.version) ? windowInMemory(limit, file.window) : 0) +
        DestinationWindow::readBackBlockBytes(output.readBack != nullptr, file.version == binaryDataVersion,
                                              file.blockSize);
    const ThreadPlan plan =
        planDecodingThreads(file.settings.memoryMB, file.blockSize, parallel.threads, limitBeside(limit, held));
    if (plan.threads == 0) return Status::overMemoryLimit;
    if (observer != nullptr) observer->started(PartStart{file.settings, file.blockSize, plan, fileNumber});
    // errno tells the caller why the temporary file failed; it is set once the workers have
    // ended, so that nothing after touches it.
    int spillError = 0;
    Status status;
    try {
        ReaderSource input(packed);
        BlockReader reader(input, output, file, plan.threads, limit, observer);
        status = reader.run();
        end = PartEnd{reader.sourceLength(), reader.packedRead(), true, false};
        spillError = reader.spillError();
    } catch (const std::bad_alloc&) {
        return Status::notEnoughMemory;
    }
    if (status == Status::temporaryFileError) errno = spillError;
    return status;
}

}  // namespace vask
