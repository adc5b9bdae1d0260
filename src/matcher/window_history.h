// The bytes a long-range match may copy from: the blocks already seen, in order, as shared
// buffers, the oldest dropped once no match can reach them. It sits below the engine beside the
// match pass because both directions need it: the compressor finds matches in it and the
// decoder's copy pass reads them back from it. Blocks are held whole rather than in a ring so
// that neither side copies a block to keep it, and a byte's block is found by division.
//
// Beyond a memory limit the oldest blocks held go to an unlinked temporary file, laid out as a
// ring of blocks as long as the window, and are read back a piece at a time: a restoring run
// into a pipe cannot re-read what it wrote, and a window may be larger than the memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <vector>

namespace vask {

using SharedBlock = std::shared_ptr<const std::vector<std::uint8_t>>;

class WindowHistory {
public:
    // `window`: the furthest back, in bytes, a match may reach from a byte after the history.
    // Every block but the last is `blockSize` long. Past `memoryLimit` bytes in memory the
    // oldest blocks are spilled.
    WindowHistory(std::uint64_t window, std::uint32_t blockSize, std::uint64_t memoryLimit = UINT64_MAX);

    // Adds the next block and drops the earlier ones wholly out of reach of the bytes after it.
    // False when spilling failed (the history is then unusable).
    bool append(SharedBlock block);
    std::uint64_t start() const { return start_; }  // the first position still held
    std::uint64_t end() const { return end_; }      // the position after the last byte
    std::uint64_t window() const { return window_; }
    std::uint32_t blockSize() const { return blockSize_; }
    // Bytes from `position` (start() <= position < end()) on, at most to the end of its block:
    // valid until the next call. Null when a spilled piece cannot be read back.
    const std::uint8_t* at(std::uint64_t position, std::size_t& contiguous) const {
        const std::uint64_t number = position / blockSize_ - firstNumber_;
        const std::size_t offset = static_cast<std::size_t>(position % blockSize_);
        if (const SharedBlock& block = blocks_[static_cast<std::size_t>(number)]) {
            contiguous = block->size() - offset;
            return block->data() + offset;
        }
        return readSpilled(number, offset, contiguous);
    }
    // Bytes held, in memory and spilled.
    std::uint64_t heldBytes() const { return end_ - start_; }
    std::uint64_t bytesInMemory() const { return inMemory_; }

private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    const std::uint8_t* readSpilled(std::uint64_t number, std::size_t offset, std::size_t& contiguous) const;
    bool spillOldest();
    std::uint64_t spillOffset(std::uint64_t number) const;

    std::uint64_t window_;
    std::uint32_t blockSize_;
    std::uint64_t memoryLimit_;
    std::uint64_t start_ = 0;
    std::uint64_t end_ = 0;
    std::uint64_t inMemory_ = 0;
    std::uint64_t firstNumber_ = 0;  // the block number of blocks_.front()
    std::size_t spilled_ = 0;        // the blocks at the front held in the file
    std::deque<SharedBlock> blocks_;  // null once spilled
    std::unique_ptr<std::FILE, FileCloser> spill_;
    mutable std::vector<std::uint8_t> piece_;  // the last piece read back
};

}  // namespace vask
