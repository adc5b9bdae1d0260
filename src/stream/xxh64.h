// XXH64 fed in pieces: the checksum of both formats (the multi-block frames, seeded with the
// block's number, and the single-stream trailer, seed 0), taken from whole buffers as they
// pass, never per byte.
#pragma once

#include <cstdint>
#include <span>

struct XXH64_state_s;

namespace vask {

class Xxh64 {
public:
    explicit Xxh64(std::uint64_t seed = 0);
    ~Xxh64();
    Xxh64(const Xxh64&) = delete;
    Xxh64& operator=(const Xxh64&) = delete;
    void add(std::span<const std::uint8_t> bytes);
    std::uint64_t value() const;

private:
    XXH64_state_s* state_;
};

}  // namespace vask
