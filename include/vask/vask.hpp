// Vask's C++ interface: a header-only layer over the C calls of vask/vask.h. Every function and
// class here is inline and calls only the C interface, so nothing of it is in the shared
// library's binary interface: it may grow and change without moving the soname. Its calls live
// in an inline namespace, so they are named vask::compressStream and so on, while the symbols
// they leave in a caller's objects never meet the engine's own C++ functions of the same names
// inside a static library.
//
// A compressed file of the single-stream format, the multi-block format and the threading rules
// are as vask/vask.h describes them. One ByteSink or ByteSource must not be used by two calls
// at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "vask/vask.h"
#include "vask/vask_types.hpp"

namespace vask {
inline namespace cxx {

namespace detail {

inline vask_reader readerOf(ByteSource& source) {
    return vask_reader{&source, [](void* opaque, std::uint8_t* data, std::size_t capacity) -> std::int64_t {
                           return static_cast<ByteSource*>(opaque)->read(data, capacity);
                       }};
}

inline vask_writer writerOf(ByteSink& sink) {
    return vask_writer{&sink, [](void* opaque, const std::uint8_t* data, std::size_t length) -> int {
                           return static_cast<ByteSink*>(opaque)->write(data, length) ? 1 : 0;
                       }};
}

// A sink that can read back (and says so now) lends the C call its read back; others give none.
inline ReadBackSink* readBackSinkOf(ByteSink& sink) {
    auto* readable = dynamic_cast<ReadBackSink*>(&sink);
    return readable != nullptr && readable->readable() ? readable : nullptr;
}

inline vask_read_back readBackOf(ReadBackSink& sink) {
    return vask_read_back{&sink, [](void* opaque, std::uint64_t offset, std::uint8_t* data,
                                    std::size_t capacity) -> std::int64_t {
                              return static_cast<ReadBackSink*>(opaque)->readBack(offset, data, capacity);
                          }};
}

inline vask_observer observerOf(Observer& observer) {
    return vask_observer{
        &observer,
        [](void* opaque, const vask_part_start* c) {
            PartStart start;
            start.settings = ModelSettings{c->order, c->memory_mb, c->e8_filter != 0, c->cutoff != 0};
            start.blockSize = c->block_size;
            start.plan = ThreadPlan{c->threads, c->threads_capped_by_memory != 0};
            start.part = c->part;
            static_cast<Observer*>(opaque)->started(start);
        },
        [](void* opaque, const vask_progress* c) {
            static_cast<Observer*>(opaque)->advanced(
                Progress{c->source_bytes, c->packed_bytes, c->arena_bytes, c->last != 0});
        },
        [](void* opaque, const vask_part_end* c) {
            static_cast<Observer*>(opaque)->finished(
                PartEnd{c->source_bytes, c->packed_bytes, c->checksummed != 0, c->trailing_bytes_ignored != 0});
        }};
}

inline Status statusOf(vask_status status) { return static_cast<Status>(status); }

// Owns a C context for the length of one call.
struct CompressionContext {
    CompressionContext() : cctx(vask_cctx_create()) {}
    ~CompressionContext() { vask_cctx_free(cctx); }
    CompressionContext(const CompressionContext&) = delete;
    CompressionContext& operator=(const CompressionContext&) = delete;

    // False when memory is short or a setting is refused.
    bool set(const ModelSettings& settings) {
        return cctx != nullptr && settingsAreValid(settings) &&
               vask_cctx_set(cctx, VASK_C_ORDER, static_cast<std::uint64_t>(settings.order)) == VASK_OK &&
               vask_cctx_set(cctx, VASK_C_MEMORY_MB, static_cast<std::uint64_t>(settings.memoryMB)) == VASK_OK &&
               vask_cctx_set(cctx, VASK_C_E8_FILTER, settings.e8Enabled) == VASK_OK &&
               vask_cctx_set(cctx, VASK_C_CUTOFF, settings.cutoffMode) == VASK_OK;
    }
    bool set(vask_cparam key, std::uint64_t value) { return vask_cctx_set(cctx, key, value) == VASK_OK; }
    void statistics(Statistics* statistics) const {
        if (statistics != nullptr) vask_cctx_statistics(cctx, statistics->bytes);
    }

    vask_cctx* cctx;
};

struct DecompressionContext {
    explicit DecompressionContext(const ParallelSettings& parallel, bool multiBlockOnly = false)
        : dctx(vask_dctx_create()) {
        if (dctx == nullptr) return;
        vask_dctx_set(dctx, VASK_D_THREADS, parallel.threads);
        vask_dctx_set(dctx, VASK_D_MEMORY_LIMIT, parallel.memoryLimit);
        vask_dctx_set(dctx, VASK_D_MULTI_BLOCK_ONLY, multiBlockOnly);
    }
    ~DecompressionContext() { vask_dctx_free(dctx); }
    DecompressionContext(const DecompressionContext&) = delete;
    DecompressionContext& operator=(const DecompressionContext&) = delete;

    vask_dctx* dctx;
};

inline vask_block_file blockFileOf(const BlockFileInfo& file) {
    vask_block_file c{};
    c.version = file.version;
    c.order = file.settings.order;
    c.memory_mb = file.settings.memoryMB;
    c.e8_filter = file.settings.e8Enabled;
    c.cutoff = file.settings.cutoffMode;
    c.block_size = file.blockSize;
    c.window = file.window;
    return c;
}

// Takes the library's bytes into `out` and frees them.
inline void take(vask_bytes& bytes, std::vector<std::uint8_t>& out) {
    out.assign(bytes.data, bytes.data + bytes.size);
    vask_bytes_free(&bytes);
}

inline Status observed(Observer* observer, auto call) {
    if (observer == nullptr) return statusOf(call(nullptr));
    const vask_observer adapter = observerOf(*observer);
    return statusOf(call(&adapter));
}

// A whole restoring run of `context` into `output`, read back through when `output` can.
inline Status restore(DecompressionContext& context, ByteSource& input, ByteSink& output, Observer* observer) {
    if (context.dctx == nullptr) return Status::notEnoughMemory;
    const vask_reader reader = readerOf(input);
    const vask_writer writer = writerOf(output);
    ReadBackSink* readable = readBackSinkOf(output);
    if (readable == nullptr)
        return observed(observer, [&](const vask_observer* adapter) {
            return vask_decompress_with(context.dctx, &reader, &writer, adapter);
        });
    const vask_read_back readBack = readBackOf(*readable);
    return observed(observer, [&](const vask_observer* adapter) {
        return vask_decompress_with_read_back(context.dctx, &reader, &writer, &readBack, adapter);
    });
}

// A C listing as the C++ record.
inline FileListing fileListingOf(const vask_listing* found) {
    FileListing listing;
    listing.format = static_cast<Format>(vask_listing_get(found, VASK_INFO_FORMAT));
    listing.version = static_cast<int>(vask_listing_get(found, VASK_INFO_VERSION));
    listing.settings.order = static_cast<int>(vask_listing_get(found, VASK_INFO_ORDER));
    listing.settings.memoryMB = static_cast<int>(vask_listing_get(found, VASK_INFO_MEMORY_MB));
    listing.settings.e8Enabled = vask_listing_get(found, VASK_INFO_E8_FILTER) != 0;
    listing.settings.cutoffMode = vask_listing_get(found, VASK_INFO_CUTOFF) != 0;
    listing.blockSize = static_cast<std::uint32_t>(vask_listing_get(found, VASK_INFO_BLOCK_SIZE));
    listing.window = vask_listing_get(found, VASK_INFO_WINDOW);
    listing.packedLength = vask_listing_get(found, VASK_INFO_PACKED_LENGTH);
    listing.sourceLength = vask_listing_get(found, VASK_INFO_SOURCE_LENGTH);
    const std::uint64_t parts = vask_listing_get(found, VASK_INFO_PART_COUNT);
    listing.parts.reserve(parts);
    for (std::uint64_t part = 0; part < parts; ++part)
        listing.parts.push_back(PartListing{vask_listing_part(found, part, VASK_PART_OFFSET),
                                            vask_listing_part(found, part, VASK_PART_PACKED_LENGTH),
                                            vask_listing_part(found, part, VASK_PART_SOURCE_LENGTH),
                                            vask_listing_part(found, part, VASK_PART_STORED) != 0,
                                            vask_listing_part(found, part, VASK_PART_CHECKSUMMED) != 0});
    return listing;
}

inline vask_random_reader randomReaderOf(RandomAccessSource& file) {
    return vask_random_reader{
        &file,
        [](void* opaque, std::uint64_t offset, std::uint8_t* data, std::size_t capacity) -> std::int64_t {
            return static_cast<RandomAccessSource*>(opaque)->readAt(offset, data, capacity);
        },
        file.size()};
}

}  // namespace detail

// The library's version as "major.minor.patch"; may differ from the header a caller built with.
inline const char* versionString() { return vask_version_string(); }

// The message for an outcome, as the vask program prints it ("Compressed file is damaged.");
// empty for Status::ok.
inline const char* statusMessage(Status status) { return vask_status_message(static_cast<vask_status>(status)); }

// Compresses exactly `length` bytes of `input` into a complete compressed file on `output`.
// Fewer bytes than `length` give Status::sourceChanged; bytes after them are not read.
inline Status compressStream(ByteSource& input, std::uint64_t length, const ModelSettings& settings, ByteSink& output,
                             Statistics* statistics = nullptr, Observer* observer = nullptr,
                             Checksum checksum = Checksum::xxh64) {
    detail::CompressionContext context;
    if (statistics != nullptr) *statistics = {};
    if (context.cctx == nullptr) return Status::notEnoughMemory;
    if (!context.set(settings)) return Status::invalidSettings;
    context.set(VASK_C_CHECKSUM, checksum == Checksum::xxh64);
    // The single-stream length is the caller's; the C call reserves VASK_UNKNOWN_LENGTH for a
    // source read to its end.
    if (length == VASK_UNKNOWN_LENGTH) return Status::tooLarge;
    const vask_reader reader = detail::readerOf(input);
    const vask_writer writer = detail::writerOf(output);
    const Status status = detail::observed(observer, [&](const vask_observer* adapter) {
        return vask_compress_with(context.cctx, &reader, length, &writer, adapter);
    });
    context.statistics(statistics);
    return status;
}

// Restores a compressed file from `input` onto `output`: every file of a concatenation, in
// either format (a multi-block one on one worker), each checked against its checksum when it
// has one, with no memory limit (decompressAny takes one). Zero bytes after the last file are
// padding; other bytes after it are damage, or, after a file without checksum, ignored. On
// failure `output` may already have received part of the data.
inline Status decompressStream(ByteSource& input, ByteSink& output, Observer* observer = nullptr) {
    detail::DecompressionContext context(ParallelSettings{1, defaultBlockSize, noMemoryLimit});
    return detail::restore(context, input, output, observer);
}

// Whole-buffer forms of the two above; on failure `output` is left empty.
inline Status compressBuffer(std::span<const std::uint8_t> input, const ModelSettings& settings,
                             std::vector<std::uint8_t>& output, Statistics* statistics = nullptr,
                             Checksum checksum = Checksum::xxh64) {
    output.clear();
    MemorySource source(input);
    VectorSink sink(output);
    const Status status = compressStream(source, input.size(), settings, sink, statistics, nullptr, checksum);
    if (status != Status::ok) output.clear();
    return status;
}

inline Status decompressBuffer(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output) {
    output.clear();
    MemorySource source(input);
    VectorSink sink(output);
    const Status status = decompressStream(source, sink);
    if (status != Status::ok) output.clear();
    return status;
}

// ---- Multi-block format ----

// Three quarters of the physical memory, or of the address space the process may use
// (ulimit -v) when that is lower: the limit a memoryLimit of 0 stands for.
inline std::uint64_t defaultMemoryLimit() { return vask_default_memory_limit(); }

// For compression: each worker holds its arena and up to two blocks in and two frames out.
inline ThreadPlan planThreads(int memoryMB, std::uint32_t blockSize, unsigned requestedThreads,
                              std::uint64_t memoryLimit = 0) {
    int capped = 0;
    const unsigned threads = vask_plan_threads(memoryMB, blockSize, requestedThreads, memoryLimit, &capped);
    return ThreadPlan{threads, capped != 0};
}

inline Format identifyFormat(std::span<const std::uint8_t> firstBytes) {
    return static_cast<Format>(vask_identify_format(firstBytes.data(), firstBytes.size()));
}

// Compresses `input`, read to its end (no length needed up front), into a multi-block file on
// `output`. `statistics` receives the counters summed over all blocks, stored ones included
// (saturating at UINT32_MAX). The source is read and the sink written on the calling thread;
// workers code the blocks. The sink receives whole frames, up to a block at a time.
inline Status compressBlocks(ByteSource& input, const ModelSettings& settings, const ParallelSettings& parallel,
                             ByteSink& output, Statistics* statistics = nullptr, Observer* observer = nullptr) {
    detail::CompressionContext context;
    if (statistics != nullptr) *statistics = {};
    if (context.cctx == nullptr) return Status::notEnoughMemory;
    // A block size of 0 would choose the single-stream format.
    if (!context.set(settings) || parallel.blockSize < minBlockSize || !context.set(VASK_C_BLOCK_SIZE, parallel.blockSize) ||
        !context.set(VASK_C_THREADS, parallel.threads) || !context.set(VASK_C_MEMORY_LIMIT, parallel.memoryLimit) ||
        !context.set(VASK_C_INDEPENDENT_BLOCKS, parallel.independentBlocks) || !context.set(VASK_C_WINDOW, parallel.window) ||
        !context.set(VASK_C_FORMAT_VERSION, static_cast<std::uint64_t>(parallel.formatVersion)))
        return Status::invalidSettings;
    const vask_reader reader = detail::readerOf(input);
    const vask_writer writer = detail::writerOf(output);
    const Status status = detail::observed(observer, [&](const vask_observer* adapter) {
        return vask_compress_with(context.cctx, &reader, VASK_UNKNOWN_LENGTH, &writer, adapter);
    });
    context.statistics(statistics);
    return status;
}

// Restores a multi-block file; `parallel.blockSize` is not used (the file's counts). A checksum
// mismatch, a bad frame, a damaged block or a file that ends before its end marker give
// Status::damaged. Files that follow it are restored as decompressAny does. The block next in
// file order goes to `output` as it is decoded, so only blocks finished ahead of it wait in
// memory; on failure `output` may already have received the blocks before the failing one and
// part of it. After a failure the workers stop at their next progress step and the call returns.
inline Status decompressBlocks(ByteSource& input, ByteSink& output, const ParallelSettings& parallel = {},
                               Observer* observer = nullptr) {
    detail::DecompressionContext context(parallel, true);
    return detail::restore(context, input, output, observer);
}

// Restores a file of either format, told apart by its first bytes, as decompressStream does,
// with the workers of `parallel` for the multi-block files and `parallel.memoryLimit` for
// every file: a single-stream file whose arena is over it is refused before it is allocated.
// An `output` that is a ReadBackSink (readable) gives a version 2 file's window back instead of
// a temporary file, as do decompressStream's and decompressBlocks'.
inline Status decompressAny(ByteSource& input, ByteSink& output, const ParallelSettings& parallel = {},
                            Observer* observer = nullptr) {
    detail::DecompressionContext context(parallel);
    return detail::restore(context, input, output, observer);
}

// Restores the first compressed file of `input` alone, of either format, for callers that take
// what follows it themselves (an incremental decompressor's unused data). `packedLength` gets
// the file's length in bytes, its checksum trailer included; the source may have been read past
// it, and the bytes read after packedLength belong to what follows, which is not examined.
// `parallel` is as for decompressAny, its memory limit included.
inline Status decompressFirst(ByteSource& input, ByteSink& output, const ParallelSettings& parallel,
                              std::uint64_t& packedLength) {
    packedLength = 0;
    detail::DecompressionContext context(parallel);
    if (context.dctx == nullptr) return Status::notEnoughMemory;
    const vask_reader reader = detail::readerOf(input);
    const vask_writer writer = detail::writerOf(output);
    return detail::statusOf(vask_decompress_first(context.dctx, &reader, &writer, &packedLength));
}

// ---- Block-level calls ----
// As vask/vask.h describes them; each result vector is left empty on failure.

// Writes blockFileHeaderLengthOf(file.version) bytes. Status::invalidSettings for settings, a
// block size, a window or a version outside their ranges.
inline Status writeBlockFileStart(const BlockFileInfo& file, std::uint8_t* out) {
    const vask_block_file c = detail::blockFileOf(file);
    std::uint8_t header[maxBlockFileHeaderLength];
    std::size_t length = 0;
    const Status status = detail::statusOf(vask_write_block_file_start(&c, header, &length));
    if (status == Status::ok) std::copy_n(header, length, out);
    return status;
}

// Status::notCompressed unless `firstBytes` opens with a whole header a compressor writes (pass
// maxBlockFileHeaderLength bytes, or all the file when it is shorter). Version 1 reads window 0.
inline Status readBlockFileStart(std::span<const std::uint8_t> firstBytes, BlockFileInfo& file) {
    vask_block_file c{};
    const Status status = detail::statusOf(vask_read_block_file_start(firstBytes.data(), firstBytes.size(), &c));
    if (status == Status::ok) {
        file.version = c.version;
        file.settings = ModelSettings{c.order, c.memory_mb, c.e8_filter != 0, c.cutoff != 0};
        file.blockSize = c.block_size;
        file.window = c.window;
    }
    return status;
}

// The end marker, after the last frame: it holds the total of source bytes of all blocks.
inline void writeBlockFileEnd(std::uint64_t totalSourceLength, std::uint8_t out[blockFileEndLength]) {
    vask_write_block_file_end(totalSourceLength, out);
}

// Version 1: codes block number `blockNumber` (0 for the first) into its complete frame: its
// kind and length, the block coded (or stored when coding would not shrink it), the checksum.
// The block must be 1..file.blockSize bytes.
inline Status compressBlock(const BlockFileInfo& file, std::uint64_t blockNumber, std::span<const std::uint8_t> block,
                            std::vector<std::uint8_t>& frame, Statistics* statistics = nullptr) {
    const vask_block_file c = detail::blockFileOf(file);
    vask_bytes bytes{};
    Statistics counted;
    const Status status =
        detail::statusOf(vask_compress_block(&c, blockNumber, block.data(), block.size(), &bytes, counted.bytes));
    detail::take(bytes, frame);
    if (statistics != nullptr) *statistics = counted;
    return status;
}

// Reads a frame's start from `firstBytes` (frameProbeLength bytes, or fewer where the file
// ends). Status::damaged for anything a compressor does not write. Version 2: the block's
// length is told only when `firstBytes` holds the whole frame; from fewer bytes sourceLength is 0.
inline Status readFrameStart(const BlockFileInfo& file, std::span<const std::uint8_t> firstBytes, FrameInfo& frame) {
    const vask_block_file c = detail::blockFileOf(file);
    vask_frame_info info{};
    const Status status = detail::statusOf(vask_read_frame_start(&c, firstBytes.data(), firstBytes.size(), &info));
    frame = FrameInfo{info.is_end != 0, info.stored != 0, info.frame_length, info.source_length};
    return status;
}

// Version 1: restores block `blockNumber` from its whole frame and checks it against the frame's
// checksum: Status::damaged on a mismatch, a block moved from another place, or any flaw.
inline Status decompressBlock(const BlockFileInfo& file, std::uint64_t blockNumber, std::span<const std::uint8_t> frame,
                              std::vector<std::uint8_t>& block) {
    const vask_block_file c = detail::blockFileOf(file);
    vask_bytes bytes{};
    const Status status =
        detail::statusOf(vask_decompress_block(&c, blockNumber, frame.data(), frame.size(), &bytes));
    detail::take(bytes, block);
    return status;
}

// The caller's side of writing a version 2 or 3 file: the match pass over the window of the blocks
// before, and the frames' checksums.
class LongRangeEncoder {
public:
    explicit LongRangeEncoder(const BlockFileInfo& file) {
        const vask_block_file c = detail::blockFileOf(file);
        encoder_.reset(vask_lr_encoder_create(&c));
    }

    // Runs the match pass on the next block (1..blockSize bytes, every one but the last exactly
    // blockSize) and keeps the block until its frame is finished. Status::invalidSettings for a
    // file that is not a valid version 2 or 3 one or a block out of turn.
    Status prepareBlock(std::span<const std::uint8_t> block, PreparedBlock& prepared) {
        if (encoder_ == nullptr) return Status::notEnoughMemory;
        vask_bytes matchList{};
        vask_bytes literals{};
        std::uint64_t number = 0;
        const Status status = detail::statusOf(
            vask_lr_encoder_prepare(encoder_.get(), block.data(), block.size(), &number, &matchList, &literals));
        detail::take(matchList, prepared.matchList);
        detail::take(literals, prepared.literals);
        if (status == Status::ok) {
            prepared.number = number;
            prepared.length = static_cast<std::uint32_t>(block.size());
        }
        return status;
    }

    // Completes block `blockNumber`'s frame, as encodeLongRangeFrame made it, with the checksum
    // over the block, the payload and the file header; the block is then let go.
    Status finishFrame(std::uint64_t blockNumber, std::vector<std::uint8_t>& frame) {
        if (encoder_ == nullptr) return Status::notEnoughMemory;
        vask_bytes finished{};
        const Status status =
            detail::statusOf(vask_lr_encoder_finish(encoder_.get(), blockNumber, frame.data(), frame.size(), &finished));
        if (status == Status::ok) detail::take(finished, frame);
        return status;
    }

private:
    struct Free {
        void operator()(vask_lr_encoder* encoder) const { vask_lr_encoder_free(encoder); }
    };
    std::unique_ptr<vask_lr_encoder, Free> encoder_;
};

// The model's work on a prepared version 2 or 3 block, wherever it runs: `frame` receives its frame
// but the checksum (the match list, the literals coded, or stored when coding would not shrink
// them).
inline Status encodeLongRangeFrame(const BlockFileInfo& file, const PreparedBlock& prepared,
                                   std::vector<std::uint8_t>& frame, Statistics* statistics = nullptr) {
    const vask_block_file c = detail::blockFileOf(file);
    vask_bytes bytes{};
    Statistics counted;
    const Status status = detail::statusOf(vask_encode_lr_frame(
        &c, prepared.number, prepared.length, prepared.matchList.data(), prepared.matchList.size(),
        prepared.literals.data(), prepared.literals.size(), &bytes, counted.bytes));
    detail::take(bytes, frame);
    if (statistics != nullptr) *statistics = counted;
    return status;
}

// For a worker that reads the block itself and is sent its match list alone: fills `prepared`'s
// literals and length from the block and `prepared.matchList`, as prepareBlock filled them.
// Status::invalidSettings when the list does not fit the block.
inline Status fillLiterals(std::span<const std::uint8_t> block, PreparedBlock& prepared) {
    vask_bytes literals{};
    const Status status = detail::statusOf(vask_fill_literals(block.data(), block.size(), prepared.matchList.data(),
                                                              prepared.matchList.size(), &literals));
    detail::take(literals, prepared.literals);
    if (status == Status::ok) prepared.length = static_cast<std::uint32_t>(block.size());
    return status;
}

// Restoring a version 2 or 3 file, wherever it runs: the literals of a whole frame, decoded, or as
// stored. Status::damaged for a flaw the frame shows alone; the rest is the LongRangeDecoder's.
inline Status decodeLongRangeLiterals(const BlockFileInfo& file, std::span<const std::uint8_t> frame,
                                      std::vector<std::uint8_t>& literals) {
    const vask_block_file c = detail::blockFileOf(file);
    vask_bytes bytes{};
    const Status status = detail::statusOf(vask_decode_lr_literals(&c, frame.data(), frame.size(), &bytes));
    detail::take(bytes, literals);
    return status;
}

// The caller's side of restoring a version 2 or 3 file: the copy pass over the window of restored
// blocks and every block's check. The window is held in memory up to a quarter of
// `memoryLimit` (as in ParallelSettings; 0 = defaultMemoryLimit()), the older part of it in an
// unlinked temporary file.
class LongRangeDecoder {
public:
    explicit LongRangeDecoder(const BlockFileInfo& file, std::uint64_t memoryLimit = 0) {
        const vask_block_file c = detail::blockFileOf(file);
        decoder_.reset(vask_lr_decoder_create(&c, memoryLimit));
    }

    // Rebuilds the next block in file order from its whole frame and the literals
    // decodeLongRangeLiterals gave for it, checks it against the frame's checksum and keeps
    // what later blocks may copy.
    Status restoreBlock(std::span<const std::uint8_t> frame, std::span<const std::uint8_t> literals,
                        std::vector<std::uint8_t>& block) {
        if (decoder_ == nullptr) {
            block.clear();
            return Status::notEnoughMemory;
        }
        vask_bytes bytes{};
        const Status status = detail::statusOf(vask_lr_decoder_restore(decoder_.get(), frame.data(), frame.size(),
                                                                       literals.data(), literals.size(), &bytes));
        detail::take(bytes, block);
        return status;
    }
    // The bytes restored so far: the end marker must hold their total.
    std::uint64_t bytesRestored() const { return vask_lr_decoder_bytes_restored(decoder_.get()); }

private:
    struct Free {
        void operator()(vask_lr_decoder* decoder) const { vask_lr_decoder_free(decoder); }
    };
    std::unique_ptr<vask_lr_decoder, Free> decoder_;
};

// ---- Listing ----

// Lists a compressed file from its headers alone: a multi-block file frame by frame, seeking
// over the payloads, without decoding. A file that breaks the framing or ends early gives
// Status::damaged (a single-stream body is not decoded, so its damage goes unseen, and the
// file is taken to end where the input does: listConcatenation finds its end).
inline Status listCompressed(RandomAccessSource& file, FileListing& listing) {
    const vask_random_reader reader = detail::randomReaderOf(file);
    vask_listing* found = nullptr;
    const Status status = detail::statusOf(vask_list(&reader, &found));
    listing = FileListing{};
    if (found == nullptr) return status;
    listing = detail::fileListingOf(found);
    vask_listing_free(found);
    return status;
}

// Lists every compressed file of the input, one after the other, and what follows the last one,
// judged as restoring judges them. A multi-block file is read from its frame heads, seeking over
// the payloads; a single-stream file's end is known only to its decoder, so its body is decoded
// (into nothing, in the time restoring takes) and its trailer checked. An arena over
// `memoryLimit` (0: defaultMemoryLimit()) gives Status::overMemoryLimit. On failure (a file cut
// short or damaged gives Status::damaged) `listing` holds what could be read.
inline Status listConcatenation(RandomAccessSource& input, ConcatenationListing& listing,
                                std::uint64_t memoryLimit = 0) {
    const vask_random_reader reader = detail::randomReaderOf(input);
    vask_concatenation* found = nullptr;
    const Status status = detail::statusOf(vask_list_concatenation(&reader, memoryLimit, &found));
    listing = ConcatenationListing{};
    if (found == nullptr) return status;
    const std::uint64_t files = vask_concatenation_get(found, VASK_CONCAT_FILE_COUNT);
    listing.files.reserve(files);
    for (std::uint64_t n = 0; n < files; ++n) {
        const vask_listing* file = vask_concatenation_file(found, n);
        listing.files.push_back(ListedFile{vask_listing_get(file, VASK_INFO_OFFSET), detail::fileListingOf(file),
                                           vask_listing_get(file, VASK_INFO_COMPLETE) != 0});
    }
    listing.paddingBytes = vask_concatenation_get(found, VASK_CONCAT_PADDING_BYTES);
    listing.ignoredBytes = vask_concatenation_get(found, VASK_CONCAT_IGNORED_BYTES);
    vask_concatenation_free(found);
    return status;
}

}  // namespace cxx
}  // namespace vask
