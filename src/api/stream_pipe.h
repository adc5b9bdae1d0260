// The pieces behind the streaming calls the caller drives. The engine's runs read a ByteSource
// and write a ByteSink to completion, so a stream runs one of them on a worker thread between two
// bounded buffers (a Pipe): the caller's calls fill the one and drain the other, and either side
// waits while its buffer is full or empty. That keeps the engine's loops as they are, and with
// them the bytes. The single-stream format's header holds the source length, so its input is
// spooled (a Spool: memory first, then an unlinked temporary file) until the flush or end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "vask/vask_types.hpp"

namespace vask::api {

// Bytes appended, then read back once from the start. The first MiB stays in memory, as the
// program holds standard input; a larger source costs disk, not memory.
class Spool {
public:
    explicit Spool(std::size_t memoryThreshold = std::size_t{1} << 20) : threshold_(memoryThreshold) {}
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // False when the temporary file cannot be written.
    bool append(const std::uint8_t* data, std::size_t length);
    std::uint64_t size() const { return size_; }
    // Reads on from where the last read ended: 0 at the end, -1 on an error.
    long read(std::uint8_t* data, std::size_t capacity);

private:
    bool moveToFile();

    std::size_t threshold_;
    std::vector<std::uint8_t> memory_;
    int file_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t readAt_ = 0;
};

class SpoolSource final : public ByteSource {
public:
    explicit SpoolSource(Spool& spool) : spool_(spool) {}
    long read(std::uint8_t* data, std::size_t capacity) override { return spool_.read(data, capacity); }

private:
    Spool& spool_;
};

// A run on a worker thread between an input buffer the caller fills and an output buffer the
// caller drains.
class Pipe {
public:
    // `run` is given the pipe's source and sink and runs on the worker thread.
    using Run = std::function<Status(ByteSource&, ByteSink&)>;
    explicit Pipe(Run run);
    // Stops a run under way: its reads and writes fail, so it returns soon.
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    // How long a step waits.
    enum class Until {
        moved,     // some bytes have moved, or nothing can move without the caller
        inputUsed  // all of `input` taken, the run waits for more, and its output so far taken
    };
    // One step of the caller's: moves what it can, waiting as `until` says, or until the run is
    // over or `output` is full. `endOfInput` closes the input once all of `input` is taken.
    // Returns Status::ok while the run goes on, Status::streamEnd when it finished well and all
    // its output was taken, or its failure once the output before it was taken.
    Status step(vask_out_buffer& output, vask_in_buffer& input, bool endOfInput, Until until = Until::moved);

private:
    class Source;
    class Sink;
    bool moveBytes(vask_out_buffer& output, vask_in_buffer& input, bool endOfInput);

    static constexpr std::size_t bufferCapacity = std::size_t{1} << 20;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::uint8_t> in_;
    std::size_t inTaken_ = 0;
    bool inClosed_ = false;
    bool runWaitsForInput_ = false;  // the run is in a read that found nothing
    std::vector<std::uint8_t> out_;
    std::size_t outTaken_ = 0;
    bool finished_ = false;
    bool cancelled_ = false;
    Status result_ = Status::ok;
    std::thread worker_;
};

}  // namespace vask::api
