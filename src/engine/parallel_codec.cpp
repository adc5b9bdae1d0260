// The multi-block compress and decompress calls. The calling thread reads the source, cuts it
// into blocks (or frames, when decompressing), queues them for a pool of workers and writes the
// finished blocks in order, so reading, coding and writing overlap while the output stays a
// function of the data and the settings alone. Each block gets a fresh run object and arena:
// that is what makes every block the exact single-stream file of its slice. At most two blocks
// per worker are in flight. Decompressing, the file is untrusted: every frame is checked
// against the file header before its payload is read, and a memory limit counts the arenas and
// the blocks held, so a block is read only when it fits; the block next in file order streams
// to the sink as it is decoded and costs its arena, not its length.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "engine/block_format.h"
#include "engine/block_frame.h"
#include "engine/block_pipeline.h"
#include "engine/container.h"
#include "engine/parts.h"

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

ThreadPlan requestedPlan(unsigned requestedThreads) {
    ThreadPlan plan;
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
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
    const ThreadPlan plan = planThreads(settings.memoryMB, parallel.blockSize, parallel.threads, parallel.memoryLimit);
    if (observer != nullptr) observer->started(PartStart{settings, parallel.blockSize, plan, 0});

    CountingSink sink(output);
    BlockFileHeader fileHeader{parallel.blockSize, settings};
    std::uint8_t headerBytes[blockFileHeaderSize];
    writeBlockFileHeader(fileHeader, headerBytes);
    if (!sink.write(headerBytes, sizeof headerBytes)) return Status::writeError;

    std::atomic<std::uint64_t> sourceDone{0};
    BlockPipeline pipeline(plan.threads, [&](BlockJob& job) { compressBlock(job, settings, pipeline, sourceDone); });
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
            long long got = appendFully(input, job->input, parallel.blockSize);
            if (got < 0) return Status::readError;
            sourceEnded = static_cast<std::uint64_t>(got) < parallel.blockSize;
            if (got == 0) continue;
            sourceLength += static_cast<std::uint64_t>(got);
            ++nextNumber;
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
    if (!settingsAreValid(settings) || parallel.blockSize < minBlockSize || parallel.blockSize > maxBlockSize)
        return Status::invalidSettings;
    try {
        return compressBlocksOnWorkers(input, settings, parallel, output, statistics, observer);
    } catch (const std::bad_alloc&) {
        return Status::notEnoughMemory;
    }
}

namespace {

// The calling thread's side of a multi-block decompression: reads the frames in order, checks
// each against the file header before its payload is read, hands the blocks to the workers when
// the memory limit has room for them and writes the restored bytes in order.
class BlockReader {
public:
    BlockReader(ByteSource& input, ByteSink& output, const BlockFileHeader& file, unsigned threads,
                std::uint64_t memoryLimit, Observer* observer)
        : input_(input),
          output_(output),
          file_(file),
          threads_(threads),
          memoryLimit_(memoryLimit),
          observer_(observer),
          pipeline_(threads, [this](BlockJob& job) { decompressBlock(job, pipeline_, sourceDone_); }) {}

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

private:
    // A frame whose head (and a coded block's header) has been read and checked, waiting for
    // room in the memory limit.
    struct PendingFrame {
        FrameKind kind = FrameKind::coded;
        std::uint32_t length = 0;       // of the payload
        std::uint32_t blockLength = 0;  // of the restored block
        std::uint8_t header[containerHeaderSize] = {};
    };

    // Writes what the oldest job has restored so far, and settles it once it is done. False on
    // a failure (in failure_); delivered_ tells whether anything came.
    bool deliverOldest(std::chrono::milliseconds wait) {
        std::unique_ptr<BlockJob> job = pipeline_.takeOldest(wait, &streamed_);
        delivered_ = job != nullptr || !streamed_.empty();
        if (job != nullptr) {
            buffered_ -= job->reservation;
            if (job->kind == FrameKind::coded) --codedInFlight_;
            if (job->status != Status::ok) return fail(job->status);
        }
        return write(streamed_.data(), streamed_.size());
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
        if (pending_->kind == FrameKind::stored && pipeline_.empty()) {
            streamStoredBlock();
            return true;
        }
        // A coded block holds its payload and, unless it is next in file order and streams,
        // its restored bytes; a stored block's payload is its restored bytes.
        const bool coded = pending_->kind == FrameKind::coded;
        const std::uint64_t reservation = pending_->length + (coded && !pipeline_.empty() ? pending_->blockLength : 0);
        const std::uint64_t arenas = std::min<std::uint64_t>(codedInFlight_ + (coded ? 1 : 0), threads_) *
                                     arenaBytes(file_.settings.memoryMB);
        if (arenas + buffered_ + reservation <= memoryLimit_) {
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
        if (kind == FrameKind::coded) {
            // Refused before its header is read when no block of the file could be that long.
            if (frame.length < containerHeaderSize || frame.length >= file_.blockSize) {
                fail(Status::damaged);
                return;
            }
            if (!readExact(frame.header, sizeof frame.header)) return;
        }
        frame.blockLength = declaredBlockLength(file_, kind, frame.length, frame.header);
        if (frame.blockLength == 0) {
            fail(Status::damaged);
            return;
        }
        lastBlockSeen_ = frame.blockLength < file_.blockSize;
        pending_ = frame;
    }

    // Reads the waiting frame's payload and checksum and hands the block to the workers.
    void queueBlock(std::uint64_t reservation) {
        const PendingFrame frame = *pending_;
        pending_.reset();
        auto job = std::make_unique<BlockJob>();
        job->number = nextNumber_;
        job->kind = frame.kind;
        job->outputLength = frame.blockLength;
        std::size_t alreadyRead = 0;
        if (frame.kind == FrameKind::coded) {
            job->input.assign(frame.header, frame.header + containerHeaderSize);
            alreadyRead = containerHeaderSize;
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
        job->cost = frame.kind == FrameKind::coded ? frame.length : 0;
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
    ByteSink& output_;
    const BlockFileHeader file_;
    const unsigned threads_;
    const std::uint64_t memoryLimit_;
    Observer* observer_;
    std::atomic<std::uint64_t> sourceDone_{0};
    std::uint64_t packedRead_ = blockFileHeaderSize;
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

Status restoreBlockFile(ByteReader& packed, ByteSink& output, const ParallelSettings& parallel, Observer* observer,
                        std::uint64_t part, PartEnd& end) {
    std::uint8_t headerBytes[blockFileHeaderSize];
    long got = packed.read(headerBytes, sizeof headerBytes);
    if (got < 0) return Status::readError;
    // The format's magic is there, so a file too short for the rest of its header was cut.
    if (got != static_cast<long>(sizeof headerBytes)) return Status::damaged;
    BlockFileHeader file;
    if (!readBlockFileHeader(headerBytes, file)) return Status::notCompressed;
    const std::uint64_t limit = effectiveLimit(parallel.memoryLimit);
    const ThreadPlan plan = planDecodingThreads(file.settings.memoryMB, file.blockSize, parallel.threads, limit);
    if (plan.threads == 0) return Status::overMemoryLimit;
    if (observer != nullptr) observer->started(PartStart{file.settings, file.blockSize, plan, part});
    try {
        ReaderSource input(packed);
        BlockReader reader(input, output, file, plan.threads, limit, observer);
        Status status = reader.run();
        end = PartEnd{reader.sourceLength(), reader.packedRead(), true, false};
        return status;
    } catch (const std::bad_alloc&) {
        return Status::notEnoughMemory;
    }
}

}  // namespace vask
