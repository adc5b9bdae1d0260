// The long-range window's blocks: appending, dropping, spilling and finding a byte.
#include "matcher/window_history.h"

#include <unistd.h>

#include <algorithm>

namespace vask {

namespace {

// Read back per call: enough for most matches at once, small beside a block.
constexpr std::size_t pieceSize = std::size_t{1} << 16;

}  // namespace

WindowHistory::WindowHistory(std::uint64_t window, std::uint32_t blockSize, std::uint64_t memoryLimit)
    : window_(window), blockSize_(blockSize), memoryLimit_(memoryLimit) {}

// Block n's place in the file: a ring of as many blocks as the window spans, and two more for
// the blocks that straddle its ends.
std::uint64_t WindowHistory::spillOffset(std::uint64_t number) const {
    const std::uint64_t ring = std::min<std::uint64_t>(window_ / blockSize_, UINT32_MAX) + 2;
    return number % ring * blockSize_;
}

bool WindowHistory::spillOldest() {
    if (spill_ == nullptr) {
        spill_.reset(std::tmpfile());
        if (spill_ == nullptr) return false;
    }
    const std::vector<std::uint8_t>& block = *blocks_[spilled_];
    const int fd = fileno(spill_.get());
    std::size_t done = 0;
    const auto offset = static_cast<off_t>(spillOffset(firstNumber_ + spilled_));
    while (done < block.size()) {
        const ssize_t part = ::pwrite(fd, block.data() + done, block.size() - done, offset + static_cast<off_t>(done));
        if (part <= 0) return false;
        done += static_cast<std::size_t>(part);
    }
    inMemory_ -= block.size();
    blocks_[spilled_] = nullptr;
    ++spilled_;
    return true;
}

bool WindowHistory::append(SharedBlock block) {
    end_ += block->size();
    inMemory_ += block->size();
    blocks_.push_back(std::move(block));
    const std::uint64_t reach = end_ > window_ ? end_ - window_ : 0;
    // The newest block stays whatever the window: the match pass reads it as it runs.
    while (blocks_.size() > 1) {
        const std::uint64_t length = blocks_.front() ? blocks_.front()->size() : blockSize_;
        if (start_ + length > reach) break;
        if (blocks_.front()) inMemory_ -= length;
        start_ += length;
        blocks_.pop_front();
        ++firstNumber_;
        if (spilled_ > 0) --spilled_;
    }
    // Only whole earlier blocks spill, so a spilled one is always blockSize long.
    while (inMemory_ > memoryLimit_ && spilled_ + 1 < blocks_.size())
        if (!spillOldest()) return false;
    return true;
}

const std::uint8_t* WindowHistory::readSpilled(std::uint64_t number, std::size_t offset,
                                               std::size_t& contiguous) const {
    const std::size_t length = std::min<std::size_t>(pieceSize, blockSize_ - offset);
    piece_.resize(length);
    const auto from = static_cast<off_t>(spillOffset(firstNumber_ + number) + offset);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t part = ::pread(fileno(spill_.get()), piece_.data() + done, length - done,
                                     from + static_cast<off_t>(done));
        if (part <= 0) return nullptr;
        done += static_cast<std::size_t>(part);
    }
    contiguous = length;
    return piece_.data();
}

}  // namespace vask
