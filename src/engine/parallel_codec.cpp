// The multi-block compress and decompress calls. The calling thread reads the source, cuts it
// into blocks (or frames, when decompressing), queues them for a pool of workers and writes the
// finished blocks in order, so reading, coding and writing overlap while the output stays a
// function of the data and the settings alone. Each block gets a fresh run object and arena:
// that is what makes every block the exact single-stream file of its slice. At most two blocks
// per worker are in flight, which bounds the memory to the arenas and a few blocks.
//
// In the long-range format the calling thread also runs the match pass on each block before
// queuing its literals, and, restoring, the copy pass on each block as it comes back in order:
// both touch every byte once, far faster than the model, so they overlap the workers' coding.
// The window of earlier blocks is what that adds to the memory, once per run.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "engine/block_format.h"
#include "engine/block_pipeline.h"
#include "engine/coding_loop.h"
#include "engine/memory_streams.h"
#include "matcher/copy_pass.h"
#include "matcher/long_range_matcher.h"

namespace vask {

namespace {

using Bytes = std::vector<std::uint8_t>;

// How long the calling thread waits for the oldest block before telling the observer again.
constexpr std::chrono::milliseconds progressInterval{200};
// Source bytes a worker codes between two additions to the shared progress count.
constexpr std::uint64_t progressStepMask = 0xFFFF;
// A damaged length must not make the reader allocate gigabytes before the data proves short.
constexpr std::size_t readGrowth = std::size_t{16} << 20;

// Counts a block's source bytes into the run's shared total, once per 64 KiB.
struct CountingMonitor {
    std::atomic<std::uint64_t>& done;
    std::uint64_t counted = 0;
    void start() {}
    void step(std::uint64_t i, std::uint64_t) {
        if (((i - 1) & progressStepMask) == 0) add(i - 1);
    }
    void finish(std::uint64_t length) { add(length); }

private:
    void add(std::uint64_t through) {
        done.fetch_add(through - counted, std::memory_order_relaxed);
        counted = through;
    }
};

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

// Appends a version 2 block's match list section: its length field, then the list, coded by
// the model when that is shorter. False when the model's arena could not be had.
bool appendListSection(const Bytes& list, Bytes& frame) {
    Bytes packed;
    const Status status = compressBuffer(list, listSettings(), packed);
    if (status == Status::notEnoughMemory) return false;
    const bool modelled = status == Status::ok && packed.size() < list.size();
    const Bytes& chosen = modelled ? packed : list;
    std::uint8_t field[matchListLengthSize];
    storeLE(field, chosen.size() | (modelled ? modelledListFlag : 0), matchListLengthSize);
    frame.insert(frame.end(), field, field + matchListLengthSize);
    frame.insert(frame.end(), chosen.begin(), chosen.end());
    return true;
}

// Codes one block into its complete frame: the single-stream file of the block's literals (all
// of its bytes in version 1) when that is smaller than they are, the literals themselves
// otherwise, after the match list in version 2, then the checksum.
void compressBlock(BlockJob& job, const ModelSettings& settings, std::span<const std::uint8_t> fileHeader,
                   std::atomic<std::uint64_t>& done) {
    const Bytes& literals = job.input;
    const bool longRange = job.whole != nullptr;
    Bytes& frame = job.output;
    frame.reserve(frameHeadSize + job.listSection.size() + literals.size() + literals.size() / 32 + 64);
    frame.resize(frameHeadSize);
    if (longRange && !appendListSection(job.listSection, frame)) {
        job.status = Status::notEnoughMemory;
        return;
    }
    const std::size_t bodyAt = frame.size();

    std::size_t coded = SIZE_MAX;
    if (!literals.empty() || !longRange) {
        frame.resize(bodyAt + containerHeaderSize);
        ContainerHeader header = makeHeader(settings, static_cast<std::uint32_t>(literals.size()));
        writeHeader(header, frame.data() + bodyAt);
        ModelCoder coder;
        if (!coder.createArena(header.memoryMB)) {
            job.status = Status::notEnoughMemory;
            return;
        }
        MemorySource sourceStream(literals);
        ByteReader reader(sourceStream, literals.size());
        VectorSink sink(frame);
        CountingMonitor monitor{done};
        job.status = encodeBody(coder, sink, reader, settings, literals.size(), monitor);
        monitor.finish(literals.size());
        job.statistics = coder.statistics();
        if (job.status != Status::ok) return;
        coded = frame.size() - bodyAt;
    }
    const Bytes& source = longRange ? *job.whole : literals;
    done.fetch_add(source.size() - literals.size(), std::memory_order_relaxed);

    FrameKind kind = FrameKind::coded;
    if (coded >= literals.size()) {
        kind = FrameKind::stored;
        frame.resize(bodyAt);
        frame.insert(frame.end(), literals.begin(), literals.end());
    }
    const std::span<const std::uint8_t> payload = std::span<const std::uint8_t>(frame).subspan(frameHeadSize);
    writeFrameHead(kind, static_cast<std::uint32_t>(payload.size()), frame.data());
    // A stored version 1 block is its own payload.
    const bool payloadChecked = kind == FrameKind::coded;
    std::uint8_t sum[checksumSize];
    storeLE(sum,
            longRange ? blockChecksum(source, payload, job.number, fileHeader)
                      : blockChecksum(source, payloadChecked ? payload : std::span<const std::uint8_t>(), job.number),
            checksumSize);
    frame.insert(frame.end(), sum, sum + checksumSize);
    job.input = Bytes();
    job.whole = nullptr;
}

// Restores one block's literals (its bytes, in version 1) and checks what it can: a coded
// body must be a valid single-stream file with the file's settings that decodes to its stated
// length, using its body to the last byte. A version 1 block's checksum is checked here; a
// version 2 block's needs its matches copied in first, in file order.
void decompressBlock(BlockJob& job, const BlockFileHeader& file, std::atomic<std::uint64_t>& done) {
    Bytes& restored = job.output;
    const bool longRange = file.version == longRangeVersion;
    const std::span<const std::uint8_t> body = std::span<const std::uint8_t>(job.input).subspan(job.literalsAt);
    if (job.kind == FrameKind::stored) {
        if (longRange) {
            restored.assign(body.begin(), body.end());
        } else {
            restored = std::move(job.input);
            if (blockChecksum(restored, {}, job.number) != job.checksum) job.status = Status::damaged;
        }
        done.fetch_add(restored.size(), std::memory_order_relaxed);
        return;
    }
    ContainerHeader header = readHeader(body.data());
    if (header.order != file.settings.order || header.memoryMB != file.settings.memoryMB ||
        header.e8Enabled != (file.settings.e8Enabled ? 1 : 0) ||
        header.cutoffMode != (file.settings.cutoffMode ? 1 : 0)) {
        job.status = Status::damaged;
        return;
    }
    ModelCoder coder;
    if (!coder.createArena(header.memoryMB)) {
        job.status = Status::notEnoughMemory;
        return;
    }
    restored.reserve(header.sourceLength);
    MemorySource bodyStream(body.subspan(containerHeaderSize));
    VectorSink sink(restored);
    ByteWriter writer(sink);
    CountingMonitor monitor{done};
    Status status = decodeBody(coder, bodyStream, writer, header, monitor);
    monitor.finish(header.sourceLength);
    if (status == Status::ok && coder.packedPosition() != body.size() - containerHeaderSize) status = Status::damaged;
    if (status == Status::ok && !longRange && blockChecksum(restored, job.input, job.number) != job.checksum)
        status = Status::damaged;
    job.status = status;
    if (!longRange) job.input = Bytes();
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

// A source that gives back bytes already read from another source before reading on from it.
class PrefixedSource final : public ByteSource {
public:
    PrefixedSource(std::span<const std::uint8_t> prefix, ByteSource& rest) : prefix_(prefix), rest_(rest) {}
    long read(std::uint8_t* data, std::size_t capacity) override {
        if (prefix_.empty()) return rest_.read(data, capacity);
        std::size_t length = std::min(capacity, prefix_.size());
        std::memcpy(data, prefix_.data(), length);
        prefix_ = prefix_.subspan(length);
        return static_cast<long>(length);
    }

private:
    std::span<const std::uint8_t> prefix_;
    ByteSource& rest_;
};

// Progress of a single-stream decoding for an observer, once per MiB.
struct ObservedMonitor {
    BlockObserver& observer;
    const ModelCoder& coder;
    void start() {}
    void step(std::uint64_t i, std::uint64_t) {
        if (((i - 1) & 0xFFFFF) == 0) observer.advanced(i, containerHeaderSize + coder.packedPosition());
    }
};

// The plan when `reserved` bytes are held once per run, beside the workers' own memory.
ThreadPlan planThreadsBeside(int memoryMB, std::uint32_t blockSize, unsigned requestedThreads,
                             std::uint64_t reserved) {
    ThreadPlan plan;
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    plan.threads = std::min(requestedThreads == 0 ? cores : requestedThreads, maxThreads);
    // Each worker holds its arena and, in flight, up to two blocks of input and two of output.
    std::uint64_t perWorker = (std::uint64_t{static_cast<std::uint32_t>(std::max(memoryMB, 0))} << 20) +
                              4 * std::uint64_t{blockSize};
    std::uint64_t budget = physicalMemory() / 4 * 3;
    if (budget != 0) budget = budget > reserved ? budget - reserved : 1;
    if (budget != 0 && perWorker != 0) {
        std::uint64_t fit = std::max<std::uint64_t>(1, budget / perWorker);
        if (fit < plan.threads) {
            plan.threads = static_cast<unsigned>(fit);
            plan.cappedByMemory = true;
        }
    }
    return plan;
}

// The restored bytes a long-range decoder holds in memory before it spills the oldest to a
// temporary file: a quarter of the physical memory, beside the workers' share.
std::uint64_t windowMemoryLimit() {
    const std::uint64_t memory = physicalMemory();
    return memory == 0 ? UINT64_MAX : memory / 4;
}

// What a long-range run holds once: the window of earlier blocks (restoring, at most the
// limit above) and, compressing, the table.
std::uint64_t longRangeMemory(std::uint64_t window, bool compressing) {
    if (!compressing) return std::min(window, windowMemoryLimit());
    return window + (std::uint64_t{sizeof(std::uint64_t)} << matcherTableBits(window));
}

}  // namespace

ThreadPlan planThreads(int memoryMB, std::uint32_t blockSize, unsigned requestedThreads) {
    return planThreadsBeside(memoryMB, blockSize, requestedThreads, 0);
}

namespace {

// The calling thread's side of the match pass: the window of earlier blocks and the table.
class LongRangeStage {
public:
    explicit LongRangeStage(const ParallelSettings& parallel)
        : history_(parallel.window, parallel.blockSize), matcher_(settingsFor(parallel)) {}

    // Cuts the block's matches out: the job's input becomes its literals.
    void prepare(BlockJob& job, Bytes&& block) {
        auto whole = std::make_shared<const Bytes>(std::move(block));
        const std::uint64_t start = history_.end();
        history_.append(whole);
        Bytes literals;
        matcher_.setFarMinLength(looksLikeX86Code(*whole) ? farCodeMinLength : nearMinLength);
        matcher_.matchBlock(history_, start, matches_, literals);
        job.listSection.clear();
        appendMatchList(matches_, job.listSection);
        // The frame's 32-bit length holds any block's literals, not always its list as well.
        if (matchListLengthSize + job.listSection.size() + literals.size() > UINT32_MAX) {
            job.listSection.clear();
            appendMatchList({}, job.listSection);
            literals = *whole;
        }
        job.input = std::move(literals);
        job.whole = std::move(whole);
    }

private:
    // Measured on the benchmark's tars and programs: 128 bytes at the least (64 or 96 made the
    // source tar 2 to 7 % larger: the model predicts short repeats better than a match costs);
    // in a block of x86 code 64 beyond the block's reach, where only a match can use the repeat
    // (2.7 % smaller on the programs, 0.2 % larger on the source tar, were it used there).
    static constexpr std::uint32_t nearMinLength = 128;
    static constexpr std::uint32_t farCodeMinLength = 64;

    static MatcherSettings settingsFor(const ParallelSettings& parallel) {
        MatcherSettings settings;
        settings.minLength = nearMinLength;
        settings.farDistance = parallel.blockSize;
        settings.farMinLength = nearMinLength;
        settings.tableBits = matcherTableBits(parallel.window);
        return settings;
    }

    WindowHistory history_;
    LongRangeMatcher matcher_;
    std::vector<LongMatch> matches_;
};

Status compressBlocksOnWorkers(ByteSource& input, const ModelSettings& settings, const ParallelSettings& parallel,
                               ByteSink& output, Statistics* statistics, BlockObserver* observer) {
    const ThreadPlan plan =
        planThreadsBeside(settings.memoryMB, parallel.blockSize, parallel.threads,
                          parallel.independentBlocks ? 0 : longRangeMemory(parallel.window, true));
    if (observer != nullptr) observer->started(settings, parallel.blockSize, plan);

    CountingSink sink(output);
    BlockFileHeader fileHeader{parallel.independentBlocks ? independentBlocksVersion : longRangeVersion,
                               parallel.blockSize, settings, parallel.window};
    std::uint8_t headerBytes[blockFileHeaderSize + windowFieldSize];
    const std::span<const std::uint8_t> header(headerBytes, writeBlockFileHeader(fileHeader, headerBytes));
    if (!sink.write(header.data(), header.size())) return Status::writeError;

    std::unique_ptr<LongRangeStage> longRange;
    if (!parallel.independentBlocks) longRange = std::make_unique<LongRangeStage>(parallel);
    std::atomic<std::uint64_t> sourceDone{0};
    BlockPipeline pipeline(plan.threads, [&](BlockJob& job) { compressBlock(job, settings, header, sourceDone); });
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
            if (longRange)
                longRange->prepare(*job, std::move(block));
            else
                job->input = std::move(block);
            job->cost = estimateCodingCost(job->input);
            pipeline.submit(std::move(job));
            continue;
        }
        if (sourceEnded && pipeline.empty()) break;
        if (std::unique_ptr<BlockJob> job = pipeline.takeOldest(progressInterval)) {
            if (Status status = deliver(*job); status != Status::ok) return status;
        }
        if (observer != nullptr) observer->advanced(sourceDone.load(std::memory_order_relaxed), sink.written());
    }
    std::uint8_t endMarker[endMarkerSize];
    writeEndMarker(sourceLength, endMarker);
    if (!sink.write(endMarker, sizeof endMarker)) return Status::writeError;
    if (statistics != nullptr) *statistics = total;
    if (observer != nullptr) observer->advanced(sourceLength, sink.written());
    return Status::ok;
}

}  // namespace

Status compressBlocks(ByteSource& input, const ModelSettings& settings, const ParallelSettings& parallel,
                      ByteSink& output, Statistics* statistics, BlockObserver* observer) {
    if (statistics != nullptr) *statistics = Statistics();
    if (!settingsAreValid(settings) || parallel.blockSize < minBlockSize || parallel.blockSize > maxBlockSize ||
        parallel.window > maxWindow)
        return Status::invalidSettings;
    try {
        return compressBlocksOnWorkers(input, settings, parallel, output, statistics, observer);
    } catch (const std::bad_alloc&) {
        return Status::notEnoughMemory;
    }
}

namespace {

// The calling thread's side of a multi-block decompression: reads the frames in order, hands
// each block to the workers and writes the restored blocks in order.
class BlockReader {
public:
    BlockReader(ByteSource& input, ByteSink& output, const BlockFileHeader& file, unsigned threads,
                BlockObserver* observer)
        : input_(input),
          output_(output),
          file_(file),
          observer_(observer),
          history_(file.window, file.blockSize, windowMemoryLimit()),
          headerLength_(writeBlockFileHeader(file, headerBytes_)),
          packedRead_(headerLength_),
          pipeline_(threads, [this](BlockJob& job) { decompressBlock(job, file_, sourceDone_); }) {}

    Status run() {
        if (!pipeline_.started()) return Status::notEnoughMemory;
        for (;;) {
            if (std::unique_ptr<BlockJob> job = pipeline_.takeOldest(std::chrono::milliseconds(0))) {
                if (Status status = deliver(*job); status != Status::ok) return status;
                continue;
            }
            if (!framesEnded_ && !pipeline_.full()) {
                readFrame();
                continue;
            }
            if (framesEnded_ && pipeline_.empty()) {
                if (frameStatus_ == Status::ok && observer_ != nullptr) observer_->advanced(sourceLength_, packedRead_);
                return frameStatus_;
            }
            if (std::unique_ptr<BlockJob> job = pipeline_.takeOldest(progressInterval)) {
                if (Status status = deliver(*job); status != Status::ok) return status;
            }
            if (observer_ != nullptr) observer_->advanced(sourceDone_.load(std::memory_order_relaxed), packedRead_);
        }
    }

private:
    Status deliver(BlockJob& job) {
        if (job.status != Status::ok) return job.status;
        if (file_.version == longRangeVersion) return deliverRebuilt(job);
        if (!job.output.empty() && !output_.write(job.output.data(), job.output.size())) return Status::writeError;
        return Status::ok;
    }

    // The copy pass: the block rebuilt from its literals and the window, checked, written and
    // kept for the blocks after it.
    Status deliverRebuilt(BlockJob& job) {
        auto rebuilt = std::make_shared<Bytes>();
        if (!rebuildBlock(history_, job.matches, job.output, job.length, *rebuilt) || rebuilt->size() != job.length ||
            blockChecksum(*rebuilt, job.input, job.number, std::span(headerBytes_, headerLength_)) != job.checksum)
            return Status::damaged;
        sourceDone_.fetch_add(job.length - job.output.size(), std::memory_order_relaxed);
        if (!output_.write(rebuilt->data(), rebuilt->size())) return Status::writeError;
        // The spill file is where the restored bytes go beside the destination.
        if (!history_.append(std::move(rebuilt))) return Status::writeError;
        return Status::ok;
    }

    // Version 2's payload opens with the match list: parsed here, so the block's length is
    // known before a worker starts. False when the section is malformed.
    bool readListSection(BlockJob& job) {
        const std::span<const std::uint8_t> payload(job.input);
        if (payload.size() < matchListLengthSize) return false;
        const std::uint32_t field = static_cast<std::uint32_t>(loadLE(payload.data(), matchListLengthSize));
        const std::uint32_t length = field & ~modelledListFlag;
        if (length > payload.size() - matchListLengthSize) return false;
        job.literalsAt = matchListLengthSize + length;
        const std::span<const std::uint8_t> list = payload.subspan(matchListLengthSize, length);
        if ((field & modelledListFlag) == 0) return parseMatchList(list, job.matches);
        // A coded list is a single-stream file with the list's settings, shorter than the list,
        // which is at most 20 bytes per match and a match per byte of the block.
        if (length < containerHeaderSize) return false;
        const ContainerHeader header = readHeader(list.data());
        const ModelSettings expected = listSettings();
        if (!headerIsValid(header) || header.order != expected.order || header.memoryMB != expected.memoryMB ||
            header.e8Enabled != 0 || header.cutoffMode != 0 || header.sourceLength <= length ||
            header.sourceLength > 10 + 20 * std::uint64_t{file_.blockSize})
            return false;
        Bytes decoded;
        return decompressBuffer(list, decoded) == Status::ok && parseMatchList(decoded, job.matches);
    }

    // Reads exactly `length` bytes or records why not (an early end is damage).
    bool readExact(std::uint8_t* data, std::size_t length) {
        long long got = readFully(input_, data, length);
        packedRead_ += static_cast<std::uint64_t>(std::max(got, 0LL));
        if (got == static_cast<long long>(length)) return true;
        stop(got < 0 ? Status::readError : Status::damaged);
        return false;
    }

    void stop(Status status) {
        framesEnded_ = true;
        frameStatus_ = status;
    }

    // Reads the next frame and queues its block, or ends the frames (at the end marker or the
    // first fault). Only the last block may be shorter than the block size.
    void readFrame() {
        std::uint8_t head[frameHeadSize];
        if (!readExact(head, 1)) return;
        const auto kind = static_cast<FrameKind>(head[0]);
        if (kind == FrameKind::end) {
            std::uint8_t total[endMarkerSize - 1];
            if (!readExact(total, sizeof total)) return;
            stop(loadLE(total, 8) == sourceLength_ ? Status::ok : Status::damaged);
            return;
        }
        if ((kind != FrameKind::coded && kind != FrameKind::stored) || lastBlockSeen_) return stop(Status::damaged);
        if (!readExact(head + 1, frameHeadSize - 1)) return;
        const std::uint32_t length = static_cast<std::uint32_t>(loadLE(head + 1, 4));
        auto job = std::make_unique<BlockJob>();
        job->number = nextNumber_;
        job->kind = kind;
        long long got = appendFully(input_, job->input, length);
        packedRead_ += static_cast<std::uint64_t>(std::max(got, 0LL));
        if (got < 0) return stop(Status::readError);
        if (static_cast<std::uint64_t>(got) < length) return stop(Status::damaged);
        if (file_.version == longRangeVersion && !readListSection(*job)) return stop(Status::damaged);

        const std::uint64_t bodyLength = length - job->literalsAt;
        std::uint64_t blockLength = bodyLength;
        if (kind == FrameKind::coded) {
            // A coded body is a valid single-stream file, strictly smaller than its source.
            if (bodyLength < containerHeaderSize) return stop(Status::damaged);
            ContainerHeader header = readHeader(job->input.data() + job->literalsAt);
            if (!headerIsValid(header) || header.sourceLength <= bodyLength) return stop(Status::damaged);
            blockLength = header.sourceLength;
        }
        for (const LongMatch& match : job->matches) blockLength += match.length;
        if (blockLength == 0 || blockLength > file_.blockSize) return stop(Status::damaged);
        job->length = blockLength;
        lastBlockSeen_ = blockLength < file_.blockSize;

        std::uint8_t sum[checksumSize];
        if (!readExact(sum, sizeof sum)) return;
        job->checksum = loadLE(sum, checksumSize);
        // Decoding takes time as coding did, and the coded length measures that exactly.
        job->cost = kind == FrameKind::coded ? length : 0;
        sourceLength_ += blockLength;
        ++nextNumber_;
        pipeline_.submit(std::move(job));
    }

    ByteSource& input_;
    ByteSink& output_;
    const BlockFileHeader file_;
    BlockObserver* observer_;
    WindowHistory history_;  // version 2: the restored blocks a match may still reach
    // The header as the file holds it (every field is checked to be as a compressor writes it).
    std::uint8_t headerBytes_[blockFileHeaderSize + windowFieldSize];
    std::size_t headerLength_;
    std::atomic<std::uint64_t> sourceDone_{0};
    std::uint64_t packedRead_;
    std::uint64_t sourceLength_ = 0;
    std::uint64_t nextNumber_ = 0;
    bool lastBlockSeen_ = false;
    bool framesEnded_ = false;
    Status frameStatus_ = Status::ok;
    BlockPipeline pipeline_;  // last: its workers stop before the members they use go
};

// Decompresses a multi-block file whose header has already been read.
Status decompressBlocksAfterHeader(ByteSource& input, ByteSink& output, const std::uint8_t* headerBytes,
                                   const ParallelSettings& parallel, BlockObserver* observer) {
    BlockFileHeader file;
    if (!readBlockFileHeader(headerBytes, file)) return Status::notCompressed;
    if (file.version == longRangeVersion) {
        std::uint8_t window[windowFieldSize];
        long long got = readFully(input, window, sizeof window);
        if (got < 0) return Status::readError;
        // The magic and version are there, so a file too short for the window was cut.
        if (got < static_cast<long long>(sizeof window) || !readWindowField(window, file)) return Status::damaged;
    }
    const ThreadPlan plan =
        planThreadsBeside(file.settings.memoryMB, file.blockSize, parallel.threads,
                          file.version == longRangeVersion ? longRangeMemory(file.window, false) : 0);
    if (observer != nullptr) observer->started(file.settings, file.blockSize, plan);
    try {
        BlockReader reader(input, output, file, plan.threads, observer);
        return reader.run();
    } catch (const std::bad_alloc&) {
        return Status::notEnoughMemory;
    }
}

}  // namespace

Status decompressBlocks(ByteSource& input, ByteSink& output, const ParallelSettings& parallel,
                        BlockObserver* observer) {
    std::uint8_t headerBytes[blockFileHeaderSize];
    long long got = readFully(input, headerBytes, sizeof headerBytes);
    if (got < 0) return Status::readError;
    if (got < static_cast<long long>(sizeof headerBytes)) return Status::notCompressed;
    return decompressBlocksAfterHeader(input, output, headerBytes, parallel, observer);
}

Status decompressAny(ByteSource& input, ByteSink& output, const ParallelSettings& parallel,
                     BlockObserver* observer) {
    std::uint8_t probe[blockFileHeaderSize];
    long long got = readFully(input, probe, formatProbeLength);
    if (got < 0) return Status::readError;
    std::span<const std::uint8_t> first(probe, static_cast<std::size_t>(got));
    static_assert(formatProbeLength == containerHeaderSize, "a single-stream body follows the probed bytes");
    switch (identifyFormat(first)) {
        case Format::notCompressed: return Status::notCompressed;
        case Format::multiBlock: {
            long long rest = readFully(input, probe + got, sizeof probe - static_cast<std::size_t>(got));
            if (rest < 0) return Status::readError;
            if (got + rest < static_cast<long long>(sizeof probe)) return Status::notCompressed;
            return decompressBlocksAfterHeader(input, output, probe, parallel, observer);
        }
        case Format::singleStream: break;
    }
    if (observer == nullptr) {
        PrefixedSource whole(first, input);
        return decompressStream(whole, output);
    }
    ContainerHeader header = readHeader(probe);
    ModelSettings settings{header.order, header.memoryMB, header.e8Enabled != 0, header.cutoffMode != 0};
    observer->started(settings, 0, ThreadPlan{});
    ModelCoder coder;
    if (!coder.createArena(header.memoryMB)) return Status::notEnoughMemory;
    ByteWriter writer(output);
    ObservedMonitor monitor{*observer, coder};
    Status status = decodeBody(coder, input, writer, header, monitor);
    if (status == Status::ok) observer->advanced(header.sourceLength, containerHeaderSize + coder.packedPosition());
    return status;
}

}  // namespace vask
