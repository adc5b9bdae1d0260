// The bytes a long-range match may copy from: the blocks already seen, in order, as shared
// buffers, the oldest dropped once no match can reach them. It sits below the engine beside the
// match pass because both directions need it: the compressor finds matches in it and the
// decoder's copy pass reads them back from it. Blocks are held whole rather than in a ring so
// that neither side copies a block to keep it, and a byte's block is found by division.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace vask {

using SharedBlock = std::shared_ptr<const std::vector<std::uint8_t>>;

class WindowHistory {
public:
    // `window`: the furthest back, in bytes, a match may reach from a byte after the history.
    // Every block but the last is `blockSize` long.
    WindowHistory(std::uint64_t window, std::uint32_t blockSize) : window_(window), blockSize_(blockSize) {}

    // Adds the next block and drops the earlier ones wholly out of reach of the bytes after it.
    void append(SharedBlock block);
    std::uint64_t start() const { return start_; }  // the first position still held
    std::uint64_t end() const { return end_; }      // the position after the last byte
    std::uint64_t window() const { return window_; }
    // The bytes from `position` (start() <= position < end()) to the end of its block.
    const std::uint8_t* at(std::uint64_t position, std::size_t& contiguous) const;
    // Bytes held, for the memory a run states.
    std::uint64_t heldBytes() const { return end_ - start_; }

private:
    std::uint64_t window_;
    std::uint32_t blockSize_;
    std::uint64_t start_ = 0;
    std::uint64_t end_ = 0;
    std::uint64_t firstNumber_ = 0;  // the block number of blocks_.front()
    std::deque<SharedBlock> blocks_;
};

}  // namespace vask
