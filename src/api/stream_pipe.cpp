// The spool and the worker pipe behind the streaming calls (see stream_pipe.h).
#include "api/stream_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vask::api {

// ---- Spool ----

Spool::~Spool() {
    if (file_ >= 0) ::close(file_);
}

bool Spool::moveToFile() {
    const char* dir = std::getenv("TMPDIR");
    std::string name = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/vask-spool-XXXXXX";
    file_ = ::mkostemp(name.data(), O_CLOEXEC);  // a child the caller starts must not hold it
    if (file_ < 0) return false;
    ::unlink(name.c_str());  // nothing is left behind, whatever happens to the process
    const std::uint8_t* at = memory_.data();
    std::size_t left = memory_.size();
    while (left > 0) {
        const ssize_t written = ::write(file_, at, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        at += written;
        left -= static_cast<std::size_t>(written);
    }
    std::vector<std::uint8_t>().swap(memory_);
    return true;
}

bool Spool::append(const std::uint8_t* data, std::size_t length) {
    if (file_ < 0 && memory_.size() + length > threshold_ && !moveToFile()) return false;
    size_ += length;
    if (file_ < 0) {
        memory_.insert(memory_.end(), data, data + length);
        return true;
    }
    while (length > 0) {
        const ssize_t written = ::write(file_, data, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

long Spool::read(std::uint8_t* data, std::size_t capacity) {
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, size_ - readAt_));
    if (length == 0) return 0;
    if (file_ < 0) {
        std::memcpy(data, memory_.data() + readAt_, length);
        readAt_ += length;
        return static_cast<long>(length);
    }
    ssize_t got;
    do {
        got = ::pread(file_, data, length, static_cast<off_t>(readAt_));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return -1;  // the spool knows its size: a short file is an error
    readAt_ += static_cast<std::uint64_t>(got);
    return static_cast<long>(got);
}

// ---- Pipe ----

class Pipe::Source final : public ByteSource {
public:
    explicit Source(Pipe& pipe) : pipe_(pipe) {}
    long read(std::uint8_t* data, std::size_t capacity) override {
        std::unique_lock lock(pipe_.mutex_);
        const auto canRead = [&] { return pipe_.cancelled_ || pipe_.inTaken_ < pipe_.in_.size() || pipe_.inClosed_; };
        if (!canRead()) {
            // A caller's flush waits for this: the run has used every byte it was given.
            pipe_.runWaitsForInput_ = true;
            pipe_.changed_.notify_all();
            pipe_.changed_.wait(lock, canRead);
            pipe_.runWaitsForInput_ = false;
        }
        if (pipe_.cancelled_) return -1;
        const std::size_t length = std::min(capacity, pipe_.in_.size() - pipe_.inTaken_);
        // Nothing was ever handed over when the stream ends at once: no buffer to copy from.
        if (length > 0) std::memcpy(data, pipe_.in_.data() + pipe_.inTaken_, length);
        pipe_.inTaken_ += length;
        if (pipe_.inTaken_ == pipe_.in_.size()) {
            pipe_.in_.clear();
            pipe_.inTaken_ = 0;
        }
        pipe_.changed_.notify_all();
        return static_cast<long>(length);
    }

private:
    Pipe& pipe_;
};

class Pipe::Sink final : public ByteSink {
public:
    explicit Sink(Pipe& pipe) : pipe_(pipe) {}
    bool write(const std::uint8_t* data, std::size_t length) override {
        std::unique_lock lock(pipe_.mutex_);
        while (length > 0) {
            pipe_.changed_.wait(lock, [&] { return pipe_.cancelled_ || pipe_.out_.size() - pipe_.outTaken_ < bufferCapacity; });
            if (pipe_.cancelled_) return false;
            if (pipe_.outTaken_ == pipe_.out_.size()) {
                pipe_.out_.clear();
                pipe_.outTaken_ = 0;
            }
            const std::size_t piece = std::min(length, bufferCapacity - (pipe_.out_.size() - pipe_.outTaken_));
            pipe_.out_.insert(pipe_.out_.end(), data, data + piece);
            data += piece;
            length -= piece;
            pipe_.changed_.notify_all();
        }
        return true;
    }

private:
    Pipe& pipe_;
};

Pipe::Pipe(Run run) {
    worker_ = std::thread([this, run = std::move(run)] {
        Source source(*this);
        Sink sink(*this);
        Status status;
        try {
            status = run(source, sink);
        } catch (...) {
            // Allocation, or the engine's own threads: either way the run could not be had.
            status = Status::notEnoughMemory;
        }
        std::lock_guard lock(mutex_);
        result_ = status;
        finished_ = true;
        changed_.notify_all();
    });
}

Pipe::~Pipe() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        changed_.notify_all();
    }
    worker_.join();
}

bool Pipe::moveBytes(vask_out_buffer& output, vask_in_buffer& input, bool endOfInput) {
    bool moved = false;
    const std::size_t inputLeft = input.size - input.pos;
    const std::size_t pending = in_.size() - inTaken_;
    if (inputLeft > 0 && pending < bufferCapacity && !inClosed_ && !finished_) {
        if (inTaken_ > 0) {
            in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(inTaken_));
            inTaken_ = 0;
        }
        const std::size_t length = std::min(inputLeft, bufferCapacity - pending);
        const auto* from = static_cast<const std::uint8_t*>(input.src) + input.pos;
        in_.insert(in_.end(), from, from + length);
        input.pos += length;
        moved = true;
    }
    if (endOfInput && input.pos == input.size) inClosed_ = true;
    const std::size_t ready = std::min(out_.size() - outTaken_, output.size - output.pos);
    if (ready > 0) {
        std::memcpy(static_cast<std::uint8_t*>(output.dst) + output.pos, out_.data() + outTaken_, ready);
        output.pos += ready;
        outTaken_ += ready;
        moved = true;
    }
    return moved;
}

Status Pipe::step(vask_out_buffer& output, vask_in_buffer& input, bool endOfInput, Until until) {
    std::unique_lock lock(mutex_);
    for (;;) {
        const bool moved = moveBytes(output, input, endOfInput);
        changed_.notify_all();
        const bool outputLeft = outTaken_ < out_.size();
        if (finished_ && !outputLeft) return result_ == Status::ok ? Status::streamEnd : result_;
        const bool roomForOutput = output.pos < output.size;
        const bool inputWaits = input.pos < input.size;
        if (!roomForOutput) return Status::ok;
        if (until == Until::inputUsed) {
            // The run waiting in a read with nothing to read has used all it was given and
            // written all it could from it; anything short of that it reaches without the caller.
            if (!inputWaits && inTaken_ == in_.size() && runWaitsForInput_ && !outputLeft) return Status::ok;
            if (!moved) changed_.wait(lock);
            continue;
        }
        if (moved) return Status::ok;
        // Nothing moved: wait for the worker only when it can change that without the caller.
        if (!inputWaits && !inClosed_) return Status::ok;  // the worker may be waiting for input
        changed_.wait(lock);
    }
}

}  // namespace vask::api
