// The long-range window's pieces: appending, dropping, spilling and finding a byte.
#include "matcher/window_history.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vask {

namespace {

// Read back per call: enough for most matches at once, small beside a block.
constexpr std::size_t readBackSize = std::size_t{1} << 16;
// Blocks shorter than this share pieces of about this size.
constexpr std::uint64_t smallPiece = std::uint64_t{1} << 16;

// Small beside the memory the history may hold too, so that it spills about as finely as the
// blocks would alone.
std::uint64_t pieceBytesFor(std::uint32_t blockSize, std::uint64_t memoryLimit) {
    const std::uint64_t target = std::min(smallPiece, memoryLimit / 4);
    if (blockSize >= target) return blockSize;
    return target / blockSize * blockSize;
}

// A file without a name from its first moment where the system allows it; elsewhere it loses
// its name at once.
int openUnnamedFile(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    std::string pattern = folder + "/vask-window-XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(pattern.c_str());
    return fd;
}

}  // namespace

std::string temporaryFolder() {
    const char* chosen = std::getenv("TMPDIR");
    return chosen != nullptr && *chosen != '\0' ? chosen : "/tmp";
}

WindowHistory::WindowHistory(std::uint64_t window, std::uint32_t blockSize, std::uint64_t memoryLimit,
                             std::uint64_t heldLimit, WindowBacking* backing)
    : window_(window),
      blockSize_(blockSize),
      pieceBytes_(pieceBytesFor(blockSize, memoryLimit)),
      memoryLimit_(memoryLimit),
      heldLimit_(heldLimit),
      backing_(backing) {}

WindowHistory::~WindowHistory() {
    if (spill_ >= 0) ::close(spill_);
}

// Piece n's place in the file: a ring of as many pieces as the window spans, and two more for
// the pieces that straddle its ends.
std::uint64_t WindowHistory::spillOffset(std::uint64_t number) const {
    const std::uint64_t ring = std::min<std::uint64_t>(window_ / pieceBytes_, UINT32_MAX) + 2;
    return number % ring * pieceBytes_;
}

bool WindowHistory::spillOldest() {
    if (backing_ != nullptr) {
        inMemory_ -= pieces_[spilled_]->size();
        pieces_[spilled_] = nullptr;
        ++spilled_;
        return true;
    }
    if (spill_ < 0) {
        spill_ = openUnnamedFile(temporaryFolder());
        if (spill_ < 0) {
            spillError_ = errno;
            return false;
        }
    }
    const std::vector<std::uint8_t>& piece = *pieces_[spilled_];
    std::size_t done = 0;
    const auto offset = static_cast<off_t>(spillOffset(firstPiece_ + spilled_));
    while (done < piece.size()) {
        const ssize_t part = ::pwrite(spill_, piece.data() + done, piece.size() - done, offset + static_cast<off_t>(done));
        if (part < 0 && errno == EINTR) continue;
        if (part <= 0) {
            spillError_ = part < 0 ? errno : ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(part);
    }
    inMemory_ -= piece.size();
    pieces_[spilled_] = nullptr;
    ++spilled_;
    return true;
}

// A block as long as a piece is kept as it is; smaller ones are copied into the newest piece.
void WindowHistory::addToPieces(SharedBlock block) {
    if (pieceBytes_ == blockSize_) {
        pieces_.push_back(std::move(block));
        return;
    }
    if (growing_ == nullptr || growing_->size() >= pieceBytes_) {
        growing_ = std::make_shared<std::vector<std::uint8_t>>();
        // Reserved whole, so that a pointer into the piece stays valid while it grows.
        growing_->reserve(static_cast<std::size_t>(pieceBytes_));
        pieces_.push_back(growing_);
    }
    growing_->insert(growing_->end(), block->begin(), block->end());
}

WindowHistory::Appended WindowHistory::append(SharedBlock block) {
    const std::uint64_t length = block->size();
    const std::uint64_t reach = end_ + length > window_ ? end_ + length - window_ : 0;
    // What stays held once the pieces out of reach are dropped, at least.
    const std::uint64_t kept = end_ + length - std::max(start_, reach / pieceBytes_ * pieceBytes_);
    if (backing_ == nullptr && kept > heldLimit_) return Appended::overLimit;
    end_ += length;
    inMemory_ += length;
    addToPieces(std::move(block));
    // The newest piece stays whatever the window: the match pass reads its block as it runs.
    while (pieces_.size() > 1) {
        const std::uint64_t pieceLength = pieces_.front() ? pieces_.front()->size() : pieceBytes_;
        if (start_ + pieceLength > reach) break;
        if (pieces_.front()) inMemory_ -= pieceLength;
        start_ += pieceLength;
        pieces_.pop_front();
        ++firstPiece_;
        if (spilled_ > 0) --spilled_;
    }
    firstBlockStart_ = std::max(firstBlockStart_, reach / blockSize_ * blockSize_);
    if (countedBytes() > heldLimit_) return Appended::overLimit;
    // Only whole earlier pieces spill, so a spilled one is always pieceBytes_ long.
    while (inMemory_ > memoryLimit_ && spilled_ + 1 < pieces_.size())
        if (!spillOldest()) return Appended::spillFailed;
    return Appended::ok;
}

const std::uint8_t* WindowHistory::readSpilled(std::uint64_t number, std::size_t offset, std::size_t toBlockEnd,
                                               std::size_t& contiguous) const {
    const std::size_t length = std::min({readBackSize, static_cast<std::size_t>(pieceBytes_) - offset, toBlockEnd});
    readBack_.resize(length);
    if (backing_ != nullptr) {
        if (backing_->readAt((firstPiece_ + number) * pieceBytes_ + offset, readBack_.data(), length)) {
            contiguous = length;
            return readBack_.data();
        }
        spillError_ = errno != 0 ? errno : EIO;
        return nullptr;
    }
    const auto from = static_cast<off_t>(spillOffset(firstPiece_ + number) + offset);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t part = ::pread(spill_, readBack_.data() + done, length - done, from + static_cast<off_t>(done));
        if (part < 0 && errno == EINTR) continue;
        if (part <= 0) {
            spillError_ = part < 0 ? errno : EIO;
            return nullptr;
        }
        done += static_cast<std::size_t>(part);
    }
    contiguous = length;
    return readBack_.data();
}

}  // namespace vask
