// The bytes a long-range match may copy from: the blocks already seen, in order, as shared
// buffers, the oldest dropped once no match can reach them. It sits below the engine beside the
// match pass because both directions need it: the compressor finds matches in it and the
// decoder's copy pass reads them back from it. Blocks are held whole rather than in a ring so
// that neither side copies a block to keep it, and a byte's block is found by division. Small
// blocks are the exception: they are copied together into pieces of about 64 KiB, so that a
// file of tiny blocks does not cost a buffer and its bookkeeping per block.
//
// Beyond a memory limit the oldest pieces held go to an unlinked temporary file in $TMPDIR
// (default /tmp), laid out as a ring of pieces as long as the window, and are read back a
// piece at a time: a restoring run into a pipe cannot re-read what it wrote, and a window may
// be larger than the memory. What is held in all, in memory and in the file, is bounded too, so
// that a small file that claims a large window cannot fill the disk.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace vask {

using SharedBlock = std::shared_ptr<const std::vector<std::uint8_t>>;

// Where the restored bytes already are, such as the destination file: with one, the older
// pieces are dropped from memory and read back from it, and no temporary file is made.
class WindowBacking {
public:
    virtual ~WindowBacking() = default;
    // Reads exactly `length` bytes from `position` (counted from the history's first byte);
    // false, with errno set, when it cannot.
    virtual bool readAt(std::uint64_t position, std::uint8_t* data, std::size_t length) = 0;
};

class WindowHistory {
public:
    // `window`: the furthest back, in bytes, a match may reach from a byte after the history.
    // Every block but the last is `blockSize` long. Past `memoryLimit` bytes in memory the
    // oldest pieces are spilled, to the temporary file or, with a `backing`, nowhere; past
    // `heldLimit` bytes held in memory and in the temporary file, append refuses.
    WindowHistory(std::uint64_t window, std::uint32_t blockSize, std::uint64_t memoryLimit = UINT64_MAX,
                  std::uint64_t heldLimit = UINT64_MAX, WindowBacking* backing = nullptr);
    ~WindowHistory();
    WindowHistory(const WindowHistory&) = delete;
    WindowHistory& operator=(const WindowHistory&) = delete;

    enum class Appended {
        ok,
        overLimit,    // holding the block would pass heldLimit
        spillFailed,  // the temporary file could not be written (spillError() tells why)
    };
    // Adds the next block and drops the earlier ones wholly out of reach of the bytes after it.
    // After a failure the history is unusable.
    Appended append(SharedBlock block);
    // The first position a match may read: the start of the first block still in reach, as if
    // every block were held alone (a piece may hold earlier bytes).
    std::uint64_t start() const { return firstBlockStart_; }
    std::uint64_t end() const { return end_; }      // the position after the last byte
    std::uint64_t window() const { return window_; }
    std::uint32_t blockSize() const { return blockSize_; }
    // Bytes from `position` (start() <= position < end()) on, at most to the end of its block:
    // valid until the next call. Null when a spilled piece cannot be read back.
    const std::uint8_t* at(std::uint64_t position, std::size_t& contiguous) const {
        const std::uint64_t number = position / pieceBytes_ - firstPiece_;
        const std::size_t offset = static_cast<std::size_t>(position % pieceBytes_);
        const std::size_t toBlockEnd = blockSize_ - static_cast<std::size_t>(position % blockSize_);
        if (const SharedBlock& piece = pieces_[static_cast<std::size_t>(number)]) {
            contiguous = std::min(piece->size() - offset, toBlockEnd);
            return piece->data() + offset;
        }
        return readSpilled(number, offset, toBlockEnd, contiguous);
    }
    // Bytes held, in memory and spilled.
    std::uint64_t heldBytes() const { return end_ - start_; }
    std::uint64_t spilledBytes() const { return heldBytes() - inMemory_; }
    // What counts against the caller's limit: the bytes in memory and in the temporary file.
    std::uint64_t countedBytes() const { return backing_ != nullptr ? inMemory_ : heldBytes(); }
    std::uint64_t bytesInMemory() const { return inMemory_; }
    // The system's reason (an errno value) when spilling or reading back failed, else 0.
    int spillError() const { return spillError_; }

private:
    const std::uint8_t* readSpilled(std::uint64_t number, std::size_t offset, std::size_t toBlockEnd,
                                    std::size_t& contiguous) const;
    void addToPieces(SharedBlock block);
    bool spillOldest();
    std::uint64_t spillOffset(std::uint64_t number) const;

    std::uint64_t window_;
    std::uint32_t blockSize_;
    std::uint64_t pieceBytes_;  // every piece but the newest holds exactly this many bytes
    std::uint64_t memoryLimit_;
    std::uint64_t heldLimit_;
    WindowBacking* backing_;
    std::uint64_t start_ = 0;  // of the first piece held
    std::uint64_t firstBlockStart_ = 0;
    std::uint64_t end_ = 0;
    std::uint64_t inMemory_ = 0;
    std::uint64_t firstPiece_ = 0;  // the piece number of pieces_.front()
    std::size_t spilled_ = 0;       // the pieces at the front held in the file
    std::deque<SharedBlock> pieces_;  // null once spilled
    std::shared_ptr<std::vector<std::uint8_t>> growing_;  // the newest piece while small blocks fill it
    int spill_ = -1;
    mutable int spillError_ = 0;
    mutable std::vector<std::uint8_t> readBack_;  // the last piece read back
};

// The folder temporary files go to: $TMPDIR, or /tmp when it is unset or empty.
std::string temporaryFolder();

}  // namespace vask
