// The long-range window's blocks: appending, dropping and finding a byte.
#include "matcher/window_history.h"

namespace vask {

void WindowHistory::append(SharedBlock block) {
    end_ += block->size();
    blocks_.push_back(std::move(block));
    const std::uint64_t reach = end_ > window_ ? end_ - window_ : 0;
    // The newest block stays whatever the window: the match pass reads it as it runs.
    while (blocks_.size() > 1 && start_ + blocks_.front()->size() <= reach) {
        start_ += blocks_.front()->size();
        blocks_.pop_front();
        ++firstNumber_;
    }
}

const std::uint8_t* WindowHistory::at(std::uint64_t position, std::size_t& contiguous) const {
    const std::uint64_t number = position / blockSize_ - firstNumber_;
    const std::vector<std::uint8_t>& block = *blocks_[static_cast<std::size_t>(number)];
    const std::size_t offset = static_cast<std::size_t>(position % blockSize_);
    contiguous = block.size() - offset;
    return block.data() + offset;
}

}  // namespace vask
