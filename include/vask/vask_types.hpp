// Vask's C++ value types: the settings, outcomes, observer and stream interfaces, and the records
// of the block-level calls and the listing. Callers include vask/vask.hpp, which adds the calls.
// Kept apart from the calls so that the engine, which implements the C interface, shares these
// types while its own functions stay out of sight of the C++ layer's. Everything here is
// header-only: none of it is part of the shared library's binary interface.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vask/vask.h"

namespace vask {

inline constexpr int versionMajor = VASK_VERSION_MAJOR;
inline constexpr int versionMinor = VASK_VERSION_MINOR;
inline constexpr int versionPatch = VASK_VERSION_PATCH;

// The ranges a compressed file's header may hold; settings outside them are refused.
inline constexpr int minOrder = VASK_MIN_ORDER;
inline constexpr int maxOrder = VASK_MAX_ORDER;
inline constexpr int minMemoryMB = VASK_MIN_MEMORY_MB;
inline constexpr int maxMemoryMB = VASK_MAX_MEMORY_MB;
// The header stores the original length in 32 bits.
inline constexpr std::uint64_t maxSourceLength = VASK_MAX_SOURCE_LENGTH;

// The settings that shape the model; they are stored in the compressed file's header.
struct ModelSettings {
    int order = 16;          // minOrder..maxOrder
    int memoryMB = 256;      // minMemoryMB..maxMemoryMB: the arena, allocated at the start of a run
    bool e8Enabled = true;   // x86 call-address filter on the uncompressed side
    bool cutoffMode = false; // prune the model instead of restarting it when the arena fills
};

inline bool settingsAreValid(const ModelSettings& settings) {
    return settings.order >= minOrder && settings.order <= maxOrder && settings.memoryMB >= minMemoryMB &&
           settings.memoryMB <= maxMemoryMB;
}

// Every outcome of a call; the values are the C interface's.
enum class Status {
    ok = VASK_OK,
    invalidSettings = VASK_INVALID_SETTINGS,  // settings outside the ranges above
    tooLarge = VASK_TOO_LARGE,                // the source is longer than maxSourceLength
    notEnoughMemory = VASK_NOT_ENOUGH_MEMORY, // the arena could not be had
    notCompressed = VASK_NOT_COMPRESSED,      // the data does not start with a valid header
    damaged = VASK_DAMAGED,                   // the compressed body breaks the coder's rules or ends early
    readError = VASK_READ_ERROR,              // the ByteSource reported an error
    writeError = VASK_WRITE_ERROR,            // the ByteSink reported an error
    sourceChanged = VASK_SOURCE_CHANGED,      // the source ended before the length given up front
    overMemoryLimit = VASK_OVER_MEMORY_LIMIT, // restoring would need more memory than the caller's limit allows
    streamEnd = VASK_STREAM_END,              // streaming: the flush or end asked for is complete
    outputTooSmall = VASK_OUTPUT_TOO_SMALL,   // one-shot: the output buffer cannot hold the result
    wrongUse = VASK_WRONG_USE,                // a call out of order or an unknown key
    // Restoring: the temporary file of the long-range window (in $TMPDIR, default /tmp) could
    // not be written or read back; errno holds the system's reason when the call returns.
    temporaryFileError = VASK_TEMPORARY_FILE_ERROR,
    // Restoring: a multi-block file of a version newer than this library reads.
    newerVersion = VASK_NEWER_VERSION,
};

// The seven classes of coding events, in the order of their counters.
enum CostClass : int {
    costBinarySymbol = 0,
    costBinaryEscape = 1,
    costUnmaskedRank0 = 2,
    costUnmaskedEscape = 3,
    costUnmaskedSymbol = 4,
    costMaskedEscape = 5,
    costMaskedSymbol = 6,
    costClassCount = 7
};
static_assert(costClassCount == VASK_COST_CLASS_COUNT);

// Bytes of output each class of coding event would cost if coded alone (compression only).
struct Statistics {
    std::uint32_t bytes[costClassCount] = {};
};

// Where bytes go. Called once per internal buffer (64 KiB) and at the end, never per byte.
// Returns false on a write error (the call then fails with Status::writeError).
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual bool write(const std::uint8_t* data, std::size_t length) = 0;
};

// Where bytes come from. Returns the number of bytes read, 0 at the end of the data, or -1 on
// a read error. May return fewer bytes than asked for before the end.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual long read(std::uint8_t* data, std::size_t capacity) = 0;
};

// A sink that can give back what it was given, such as a regular file. Restoring long-range
// blocks into one, the older part of the window is read back from it instead of being copied
// to a temporary file (a pipe, standard output or a test run needs the copy).
class ReadBackSink : public ByteSink {
public:
    // False when this sink cannot read back after all (a class that also serves pipes).
    virtual bool readable() const { return true; }
    // Up to `capacity` of the bytes written, from `offset` on (0 = the first byte this sink was
    // given): the count, 0 past the end, or -1 on a read error.
    virtual long readBack(std::uint64_t offset, std::uint8_t* data, std::size_t capacity) = 0;
};

// The memory ends: a sink that appends to a vector, and a source that reads a span.
class VectorSink final : public ByteSink {
public:
    explicit VectorSink(std::vector<std::uint8_t>& out) : out_(out) {}
    bool write(const std::uint8_t* data, std::size_t length) override {
        out_.insert(out_.end(), data, data + length);
        return true;
    }

private:
    std::vector<std::uint8_t>& out_;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> data) : rest_(data) {}
    long read(std::uint8_t* data, std::size_t capacity) override {
        const std::size_t length = capacity < rest_.size() ? capacity : rest_.size();
        std::copy_n(rest_.data(), length, data);
        rest_ = rest_.subspan(length);
        return static_cast<long>(length);
    }

private:
    std::span<const std::uint8_t> rest_;
};

// How a compressed file of the single-stream format ends.
enum class Checksum {
    xxh64,  // the trailer described in vask.h; restoring checks it
    none,   // the header and the coder's bytes alone, as any reader of the format expects them
};

// The workers a call will run: the threads asked for (or one per core the process may run
// on), fewer when their arenas and blocks would not fit in the memory limit (see ParallelSettings).
struct ThreadPlan {
    unsigned threads = 1;
    bool cappedByMemory = false;
};

// What the observer of a call hears when a compressed file (each one of a concatenation, when
// restoring) begins: the settings (the file's, when restoring), the block size (0 for the
// single-stream format, which runs on the calling thread) and the workers.
struct PartStart {
    ModelSettings settings;
    std::uint32_t blockSize = 0;
    ThreadPlan plan;
    std::uint64_t part = 0;  // restoring: the file's place in a concatenation, from 0
};

// The figures of one file so far.
struct Progress {
    std::uint64_t sourceBytes = 0;  // original bytes read (compressing) or written (restoring)
    std::uint64_t packedBytes = 0;  // compressed bytes written or read, header included
    std::uint32_t arenaBytes = 0;   // single-stream: bytes of the arena in use; multi-block: 0
    // The report for the file's last original byte (single-stream: before the coder's final
    // bytes; a file of no bytes has no reports); the figures of the last progress line.
    bool last = false;
};

// What the observer hears when a file is complete (restoring: checked, too).
struct PartEnd {
    std::uint64_t sourceBytes = 0;
    // Compressed bytes of the file without its checksum trailer: header and body (what the
    // statistics report calls the total); multi-block: the whole file.
    std::uint64_t packedBytes = 0;
    bool checksummed = false;  // a checksum covers the data (restoring: and it matched)
    // Restoring, the last file: bytes followed it that are neither a compressed file nor zero
    // padding. After a file without checksum they are ignored, as the format says.
    bool trailingBytesIgnored = false;
};

// Told what a call does, on the calling thread and never per byte. An observer overrides the
// calls it wants.
class Observer {
public:
    virtual ~Observer() = default;
    virtual void started(const PartStart&) {}
    // Single-stream: for the first byte, every 256th after it and the last; multi-block: now
    // and then, over all blocks.
    virtual void advanced(const Progress&) {}
    virtual void finished(const PartEnd&) {}
};

// ---- Multi-block format ----

// Source bytes per block. The size is stored in the file, so the bytes written depend on it
// (and on the model settings), never on the number of threads.
inline constexpr std::uint32_t minBlockSize = VASK_MIN_BLOCK_SIZE;
inline constexpr std::uint32_t maxBlockSize = VASK_MAX_BLOCK_SIZE;
inline constexpr std::uint32_t defaultBlockSize = VASK_DEFAULT_BLOCK_SIZE;

// The most workers a call starts; a larger request is lowered to it.
inline constexpr unsigned maxThreads = VASK_MAX_THREADS;

// How far back a long-range match may reach, in bytes; stored in the file, so it bounds the
// memory a restoring run holds for it. 0 writes no matches.
inline constexpr std::uint64_t maxWindow = VASK_MAX_WINDOW;
inline constexpr std::uint64_t defaultWindow = VASK_DEFAULT_WINDOW;

// A memory limit of no limit at all.
inline constexpr std::uint64_t noMemoryLimit = VASK_NO_MEMORY_LIMIT;

struct ParallelSettings {
    // Workers, at most maxThreads; 0 = one per core the process may run on (its affinity).
    unsigned threads = 0;
    std::uint32_t blockSize = defaultBlockSize;  // minBlockSize..maxBlockSize (compression only)
    // Bytes of arenas and blocks in flight a call may hold; 0 = defaultMemoryLimit(). When
    // decompressing, a file whose arena alone is over it is refused with Status::overMemoryLimit
    // before anything is allocated, fewer workers run when all of them would not fit, and a
    // block that cannot be held even alone is refused before it is read. The long-range window
    // of restored blocks counts too, its part in a temporary file included (the part read back
    // from a ReadBackSink does not), and a run fails with Status::overMemoryLimit once it would
    // pass the limit. When compressing, it only lowers the number of workers (the settings are
    // the caller's own).
    std::uint64_t memoryLimit = 0;
    // Compression only. Long-range matches from anywhere in the window before a block are
    // cut out before its model runs, and copied back in file order when restoring. Independent
    // blocks (the first version of the format) each restore alone, from their own bytes.
    bool independentBlocks = false;
    std::uint64_t window = defaultWindow;  // at most maxWindow
    // Compression only, without independentBlocks: the long-range version written, 3 (the default)
    // or 2. Version 3 is version 2 for binary data as well: rep codes in the match list, and
    // blocks of x86-64 code through a filter that makes their calls' and RIP-relative operands'
    // targets absolute.
    int formatVersion = 3;
};

// Which format a compressed file is in, from its first formatProbeLength bytes (or all of it
// when shorter).
enum class Format { notCompressed = VASK_FORMAT_NONE, singleStream = VASK_FORMAT_SINGLE_STREAM, multiBlock = VASK_FORMAT_MULTI_BLOCK };
inline constexpr std::size_t formatProbeLength = VASK_FORMAT_PROBE_LENGTH;

// ---- Block-level records ----

// The file header: 18 bytes in version 1; versions 2 and 3 add the 8-byte window.
inline constexpr std::size_t blockFileHeaderLength = VASK_BLOCK_FILE_HEADER_LENGTH;
inline constexpr std::size_t maxBlockFileHeaderLength = VASK_MAX_BLOCK_FILE_HEADER_LENGTH;
constexpr std::size_t blockFileHeaderLengthOf(int version) {
    return version == 2 || version == 3 ? maxBlockFileHeaderLength : blockFileHeaderLength;
}
inline constexpr std::size_t blockFileEndLength = VASK_BLOCK_FILE_END_LENGTH;
// The first bytes of a frame that readFrameStart needs: its kind and length and, for a coded
// version 1 block, the single-stream header that holds the block's length.
inline constexpr std::size_t frameProbeLength = VASK_FRAME_PROBE_LENGTH;

struct BlockFileInfo {
    int version = 1;  // 1, 2 or 3
    ModelSettings settings;
    std::uint32_t blockSize = defaultBlockSize;  // minBlockSize..maxBlockSize
    std::uint64_t window = defaultWindow;        // version 2: at most maxWindow; 0 finds no matches
};

// What a frame's first bytes tell without decoding it.
struct FrameInfo {
    bool isEnd = false;             // the end marker; sourceLength is then the file's total
    bool stored = false;            // the block's literals (version 1: the block) are kept as they are
    std::uint64_t frameLength = 0;  // bytes of the whole frame, checksum or total included
    std::uint64_t sourceLength = 0;
};

// A version 2 or 3 block after the match pass: all that encodeLongRangeFrame needs, small enough
// to send to another process.
struct PreparedBlock {
    std::uint64_t number = 0;
    std::uint32_t length = 0;             // the block's bytes
    // Its matches, coded as its frame lists them. In version 3 three bytes come first: 0x80 0x00,
    // which open no version 2 list, then 1 when the block goes through the x86-64 filter (its
    // literals are then the filtered bytes), else 0.
    std::vector<std::uint8_t> matchList;
    std::vector<std::uint8_t> literals;   // its bytes that no match covers, in order
};

// ---- Listing ----

// A compressed file read at any offset, so that a listing can seek from frame to frame.
class RandomAccessSource {
public:
    virtual ~RandomAccessSource() = default;
    // Like ByteSource::read, from `offset`: 0 at or past the end, -1 on a read error.
    virtual long readAt(std::uint64_t offset, std::uint8_t* data, std::size_t capacity) = 0;
    // The file's length in bytes.
    virtual std::uint64_t size() = 0;
};

// One part of a file: the single-stream body, or one block's frame.
struct PartListing {
    std::uint64_t offset = 0;        // where the part starts in the compressed file
    std::uint64_t packedLength = 0;  // its bytes in the file, framing included
    std::uint64_t sourceLength = 0;  // the bytes it restores
    bool stored = false;             // kept as it is, not coded
    bool checksummed = false;        // followed by a checksum of what it restores
};

struct FileListing {
    Format format = Format::notCompressed;
    int version = 0;             // the multi-block format's version; 0 for single-stream
    ModelSettings settings;
    std::uint32_t blockSize = 0;  // 0 for single-stream
    std::uint64_t window = 0;     // version 2: how far back a match may reach; 0 otherwise
    std::uint64_t packedLength = 0;
    std::uint64_t sourceLength = 0;
    std::vector<PartListing> parts;
};

// One compressed file of a concatenation, as listConcatenation finds it.
struct ListedFile {
    std::uint64_t offset = 0;  // where it starts in the input (its parts' offsets count from there)
    FileListing listing;
    bool complete = true;  // false for the file where the listing failed: what could be read of it
};
struct ConcatenationListing {
    std::vector<ListedFile> files;
    std::uint64_t paddingBytes = 0;  // zero bytes after the last file
    std::uint64_t ignoredBytes = 0;  // other bytes after a last file without checksum, ignored
};

}  // namespace vask
