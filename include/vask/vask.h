// Vask, a context-modelling compressor: the public interface of its engine library.
//
// A compressed file is a 10-byte header (the original length, the model settings) followed by
// the range coder's bytes and, unless the caller asks for those alone, a 14-byte trailer: the
// marker "VSKC" 00 00 and the XXH64 (seed 0, little-endian) of the header and the original
// bytes. The functions below write and read that complete file, x86 filter included, so a
// caller makes exactly the bytes the vask program makes. Several compressed files one after
// the other, of either format, restore as their contents one after the other.
//
// Threading: every call builds its own run (arena, model, coder) and shares nothing, so any
// number of calls may run side by side on different threads. One ByteSink or ByteSource must
// not be used by two calls at once.
//
// The multi-block format (compressBlocks, decompressBlocks) is opt-in: the source is cut into
// blocks of a fixed size, each coded as a complete file of the format above by one of several
// worker threads, framed with its length and a checksum and written in order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// The major version changes whenever the library's binary interface does (it names the soname):
// 3 gave BlockFileInfo the long-range window.
#define VASK_VERSION_MAJOR 3
#define VASK_VERSION_MINOR 0
#define VASK_VERSION_PATCH 0

namespace vask {

inline constexpr int versionMajor = VASK_VERSION_MAJOR;
inline constexpr int versionMinor = VASK_VERSION_MINOR;
inline constexpr int versionPatch = VASK_VERSION_PATCH;
// The library's version as "major.minor.patch"; may differ from the header a caller built with.
const char* versionString();

// The ranges a compressed file's header may hold; settings outside them are refused.
inline constexpr int minOrder = 2;
inline constexpr int maxOrder = 256;
inline constexpr int minMemoryMB = 1;
inline constexpr int maxMemoryMB = 4000;
// The header stores the original length in 32 bits.
inline constexpr std::uint64_t maxSourceLength = UINT32_MAX;

// The settings that shape the model; they are stored in the compressed file's header.
struct ModelSettings {
    int order = 16;          // minOrder..maxOrder
    int memoryMB = 256;      // minMemoryMB..maxMemoryMB: the arena, allocated at the start of a run
    bool e8Enabled = true;   // x86 call-address filter on the uncompressed side
    bool cutoffMode = false; // prune the model instead of restarting it when the arena fills
};

bool settingsAreValid(const ModelSettings& settings);

// Every outcome of a call.
enum class Status {
    ok,
    invalidSettings,  // settings outside the ranges above
    tooLarge,         // the source is longer than maxSourceLength
    notEnoughMemory,  // the arena could not be had
    notCompressed,    // the data does not start with a valid header
    damaged,          // the compressed body breaks the coder's rules or ends early
    readError,        // the ByteSource reported an error
    writeError,       // the ByteSink reported an error
    sourceChanged,    // the source ended before the length given up front
    overMemoryLimit,  // restoring the file would need more memory than the caller's limit allows
    // Restoring: the temporary file of the long-range window (in $TMPDIR, default /tmp) could
    // not be written or read back; errno holds the system's reason when the call returns.
    temporaryFileError,
};

// The message for an outcome, as the vask program prints it ("Compressed file is damaged.");
// empty for Status::ok.
const char* statusMessage(Status status);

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
    xxh64,  // the trailer described at the top; restoring checks it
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

// Compresses exactly `length` bytes of `input` into a complete compressed file on `output`.
// Fewer bytes than `length` give Status::sourceChanged; bytes after them are not read.
Status compressStream(ByteSource& input, std::uint64_t length, const ModelSettings& settings, ByteSink& output,
                      Statistics* statistics = nullptr, Observer* observer = nullptr,
                      Checksum checksum = Checksum::xxh64);

// Restores a compressed file from `input` onto `output`: every file of a concatenation, in
// either format (a multi-block one on one worker), each checked against its checksum when it
// has one, with no memory limit (decompressAny takes one). Zero bytes after the last file are padding; other bytes after it are damage, or,
// after a file without checksum, ignored. On failure `output` may already have received part
// of the data.
Status decompressStream(ByteSource& input, ByteSink& output, Observer* observer = nullptr);

// Whole-buffer forms of the two above; on failure `output` is left empty.
Status compressBuffer(std::span<const std::uint8_t> input, const ModelSettings& settings,
                      std::vector<std::uint8_t>& output, Statistics* statistics = nullptr,
                      Checksum checksum = Checksum::xxh64);
Status decompressBuffer(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output);

// ---- Multi-block format ----

// Source bytes per block. The size is stored in the file, so the bytes written depend on it
// (and on the model settings), never on the number of threads.
inline constexpr std::uint32_t minBlockSize = 1;
inline constexpr std::uint32_t maxBlockSize = std::uint32_t{4000} << 20;
inline constexpr std::uint32_t defaultBlockSize = std::uint32_t{8} << 20;

// The most workers a call starts; a larger request is lowered to it.
inline constexpr unsigned maxThreads = 256;

// How far back a long-range match may reach, in bytes; stored in the file, so it bounds the
// memory a restoring run holds for it. 0 writes no matches.
inline constexpr std::uint64_t maxWindow = std::uint64_t{1} << 40;
inline constexpr std::uint64_t defaultWindow = std::uint64_t{1} << 30;

// A memory limit of no limit at all.
inline constexpr std::uint64_t noMemoryLimit = UINT64_MAX;

// Three quarters of the physical memory, or of the address space the process may use
// (ulimit -v) when that is lower: the limit a memoryLimit of 0 stands for.
std::uint64_t defaultMemoryLimit();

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
};

// For compression: each worker holds its arena and up to two blocks in and two frames out.
ThreadPlan planThreads(int memoryMB, std::uint32_t blockSize, unsigned requestedThreads,
                       std::uint64_t memoryLimit = 0);

// Which format a compressed file is in, from its first formatProbeLength bytes (or all of it
// when shorter).
enum class Format { notCompressed, singleStream, multiBlock };
inline constexpr std::size_t formatProbeLength = 10;
Format identifyFormat(std::span<const std::uint8_t> firstBytes);

// Compresses `input`, read to its end (no length needed up front), into a multi-block file on
// `output`. `statistics` receives the counters summed over all blocks, stored ones included
// (saturating at UINT32_MAX). The source is read and the sink written on the calling thread;
// workers code the blocks. The sink receives whole frames, up to a block at a time.
Status compressBlocks(ByteSource& input, const ModelSettings& settings, const ParallelSettings& parallel,
                      ByteSink& output, Statistics* statistics = nullptr, Observer* observer = nullptr);

// Restores a multi-block file; `parallel.blockSize` is not used (the file's counts). A checksum
// mismatch, a bad frame, a damaged block or a file that ends before its end marker give
// Status::damaged. Files that follow it are restored as decompressAny does. The block next in
// file order goes to `output` as it is decoded, so only blocks finished ahead of it wait in
// memory; on failure `output` may already have received the blocks before the failing one and
// part of it. After a failure the workers stop at their next progress step and the call returns.
Status decompressBlocks(ByteSource& input, ByteSink& output, const ParallelSettings& parallel = {},
                        Observer* observer = nullptr);

// Restores a file of either format, told apart by its first bytes, as decompressStream does,
// with the workers of `parallel` for the multi-block files and `parallel.memoryLimit` for
// every file: a single-stream file whose arena is over it is refused before it is allocated.
Status decompressAny(ByteSource& input, ByteSink& output, const ParallelSettings& parallel = {},
                     Observer* observer = nullptr);

// Restores the first compressed file of `input` alone, of either format, for callers that take
// what follows it themselves (an incremental decompressor's unused data). `packedLength` gets
// the file's length in bytes, its checksum trailer included; the source may have been read past
// it, and the bytes read after packedLength belong to what follows, which is not examined.
// `parallel` is as for decompressAny, its memory limit included.
Status decompressFirst(ByteSource& input, ByteSink& output, const ParallelSettings& parallel,
                       std::uint64_t& packedLength);

// ---- Block-level calls ----
// The multi-block format one piece at a time, for callers that spread the blocks over processes
// or machines. A file is the header, the frames of blocks 0, 1, 2... in order (every block but
// the last exactly `blockSize` source bytes) and the end marker. Each piece is made by the same
// code as in compressBlocks, so a file assembled from pieces coded anywhere equals
// compressBlocks' output byte for byte.
//
// Version 1 (independent blocks): compressBlock and decompressBlock code and restore a frame
// alone. Version 2 (long-range blocks): a frame depends on the blocks before it, so its work is
// split. The caller's LongRangeEncoder runs the match pass on the blocks in order and finishes
// each frame; encodeLongRangeFrame, the model's work on the block's literals (nearly all the
// time), runs anywhere in between. Restoring, decodeLongRangeLiterals runs anywhere and the
// caller's LongRangeDecoder rebuilds the blocks in order. Versions these calls do not know are
// refused.

// The file header: 18 bytes in version 1; version 2 adds the 8-byte window.
inline constexpr std::size_t blockFileHeaderLength = 18;
inline constexpr std::size_t maxBlockFileHeaderLength = 26;
constexpr std::size_t blockFileHeaderLengthOf(int version) {
    return version == 2 ? maxBlockFileHeaderLength : blockFileHeaderLength;
}
inline constexpr std::size_t blockFileEndLength = 9;
// The first bytes of a frame that readFrameStart needs: its kind and length and, for a coded
// version 1 block, the single-stream header that holds the block's length.
inline constexpr std::size_t frameProbeLength = 15;

struct BlockFileInfo {
    int version = 1;  // 1 or 2
    ModelSettings settings;
    std::uint32_t blockSize = defaultBlockSize;  // minBlockSize..maxBlockSize
    std::uint64_t window = defaultWindow;        // version 2: at most maxWindow; 0 finds no matches
};

// Writes blockFileHeaderLengthOf(file.version) bytes. Status::invalidSettings for settings, a
// block size, a window or a version outside their ranges.
Status writeBlockFileStart(const BlockFileInfo& file, std::uint8_t* out);
// Status::notCompressed unless `firstBytes` opens with a whole header a compressor writes (pass
// maxBlockFileHeaderLength bytes, or all the file when it is shorter). Version 1 reads window 0.
Status readBlockFileStart(std::span<const std::uint8_t> firstBytes, BlockFileInfo& file);
// The end marker, after the last frame: it holds the total of source bytes of all blocks.
void writeBlockFileEnd(std::uint64_t totalSourceLength, std::uint8_t out[blockFileEndLength]);

// Version 1: codes block number `blockNumber` (0 for the first) into its complete frame: its
// kind and length, the block coded (or stored when coding would not shrink it), the checksum.
// The block must be 1..file.blockSize bytes. On failure `frame` is left empty.
Status compressBlock(const BlockFileInfo& file, std::uint64_t blockNumber, std::span<const std::uint8_t> block,
                     std::vector<std::uint8_t>& frame, Statistics* statistics = nullptr);

// What a frame's first bytes tell without decoding it.
struct FrameInfo {
    bool isEnd = false;             // the end marker; sourceLength is then the file's total
    bool stored = false;            // the block's literals (version 1: the block) are kept as they are
    std::uint64_t frameLength = 0;  // bytes of the whole frame, checksum or total included
    std::uint64_t sourceLength = 0;
};
// Reads a frame's start from `firstBytes` (frameProbeLength bytes, or fewer where the file
// ends). Status::damaged for anything a compressor does not write: an unknown kind, a coded
// block that is not a valid single-stream file with the file's settings, a block longer than
// the block size or empty, or too few bytes. Version 2: the block's length follows from the
// match list at the payload's start, so it is told (and the list checked) only when
// `firstBytes` holds the whole frame; from fewer bytes sourceLength is 0.
Status readFrameStart(const BlockFileInfo& file, std::span<const std::uint8_t> firstBytes, FrameInfo& frame);

// Version 1: restores block `blockNumber` from its whole frame (frameLength bytes from
// readFrameStart) and checks it against the frame's checksum: Status::damaged on a mismatch, a
// block moved from another place, or any flaw in the frame. On failure `block` is left empty.
Status decompressBlock(const BlockFileInfo& file, std::uint64_t blockNumber, std::span<const std::uint8_t> frame,
                       std::vector<std::uint8_t>& block);

// A version 2 block after the match pass: all that encodeLongRangeFrame needs, small enough to
// send to another process.
struct PreparedBlock {
    std::uint64_t number = 0;
    std::uint32_t length = 0;             // the block's bytes
    std::vector<std::uint8_t> matchList;  // its matches, coded as its frame lists them
    std::vector<std::uint8_t> literals;   // its bytes that no match covers, in order
};

// The caller's side of writing a version 2 file: the match pass over the window of the blocks
// before, and the frames' checksums. It holds the window (up to file.window bytes of blocks), the
// match pass's table (up to 32 MiB) and each block prepared and not yet finished.
class LongRangeEncoder {
public:
    explicit LongRangeEncoder(const BlockFileInfo& file);
    ~LongRangeEncoder();
    LongRangeEncoder(const LongRangeEncoder&) = delete;
    LongRangeEncoder& operator=(const LongRangeEncoder&) = delete;

    // Runs the match pass on the next block (1..blockSize bytes, every one but the last exactly
    // blockSize) and keeps the block until its frame is finished. Status::invalidSettings for a
    // file that is not a valid version 2 one or a block out of turn.
    Status prepareBlock(std::span<const std::uint8_t> block, PreparedBlock& prepared);
    // Completes block `blockNumber`'s frame, as encodeLongRangeFrame made it, with the checksum
    // over the block, the payload and the file header; the block is then let go.
    // Status::invalidSettings for a block not prepared or already finished, Status::damaged for
    // a frame that is not encodeLongRangeFrame's.
    Status finishFrame(std::uint64_t blockNumber, std::vector<std::uint8_t>& frame);

private:
    struct State;
    BlockFileInfo file_;
    std::unique_ptr<State> state_;
};

// The model's work on a prepared version 2 block, wherever it runs: `frame` receives its frame
// but the checksum (the match list, the literals coded, or stored when coding would not shrink
// them). On failure `frame` is left empty.
Status encodeLongRangeFrame(const BlockFileInfo& file, const PreparedBlock& prepared, std::vector<std::uint8_t>& frame,
                            Statistics* statistics = nullptr);

// For a worker that reads the block itself and is sent its match list alone: fills `prepared`'s
// literals and length from the block and `prepared.matchList` (as prepareBlock gave it for this
// block), as prepareBlock filled them. Status::invalidSettings when the list does not fit the
// block.
Status fillLiterals(std::span<const std::uint8_t> block, PreparedBlock& prepared);

// Restoring a version 2 file, wherever it runs: the literals of a whole frame (frameLength
// bytes), decoded, or as stored. Status::damaged for a flaw the frame shows alone; the rest is
// the LongRangeDecoder's check. On failure `literals` is left empty.
Status decodeLongRangeLiterals(const BlockFileInfo& file, std::span<const std::uint8_t> frame,
                               std::vector<std::uint8_t>& literals);

// The caller's side of restoring a version 2 file: the copy pass over the window of restored
// blocks and every block's check. The window is held in memory up to a quarter of
// `memoryLimit` (as in ParallelSettings; 0 = defaultMemoryLimit()), the older part of it in an
// unlinked temporary file.
class LongRangeDecoder {
public:
    explicit LongRangeDecoder(const BlockFileInfo& file, std::uint64_t memoryLimit = 0);
    ~LongRangeDecoder();
    LongRangeDecoder(const LongRangeDecoder&) = delete;
    LongRangeDecoder& operator=(const LongRangeDecoder&) = delete;

    // Rebuilds the next block in file order from its whole frame and the literals
    // decodeLongRangeLiterals gave for it, checks it against the frame's checksum and keeps
    // what later blocks may copy. Status::damaged for a frame that fails, a block after a short
    // one, or any block after a failure; Status::overMemoryLimit when the window held, in memory
    // and in the temporary file together, would pass the memory limit;
    // Status::temporaryFileError when the temporary file fails. On failure `block` is left empty.
    Status restoreBlock(std::span<const std::uint8_t> frame, std::span<const std::uint8_t> literals,
                        std::vector<std::uint8_t>& block);
    // The bytes restored so far: the end marker must hold their total.
    std::uint64_t bytesRestored() const;

private:
    struct State;
    BlockFileInfo file_;
    std::uint64_t memoryLimit_;
    std::unique_ptr<State> state_;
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

// Lists a compressed file from its headers alone: a multi-block file frame by frame, seeking
// over the payloads, without decoding. A file that breaks the framing or ends early gives
// Status::damaged (a single-stream body is not decoded, so its damage goes unseen, and the
// file is taken to end where the input does: listConcatenation finds its end).
Status listCompressed(RandomAccessSource& file, FileListing& listing);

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
// Lists every compressed file of the input, one after the other, and what follows the last one,
// judged as restoring judges them. A multi-block file is read from its frame heads, seeking over
// the payloads; a single-stream file's end is known only to its decoder, so its body is decoded
// (into nothing, in the time restoring takes) and its trailer checked. An arena over
// `memoryLimit` (0: defaultMemoryLimit()) gives Status::overMemoryLimit. On failure (a file cut
// short or damaged gives Status::damaged) `listing` holds what could be read.
Status listConcatenation(RandomAccessSource& input, ConcatenationListing& listing, std::uint64_t memoryLimit = 0);

}  // namespace vask
