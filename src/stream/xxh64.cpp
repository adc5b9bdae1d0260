// XXH64 fed in pieces, over the xxHash library's streaming state.
#include "stream/xxh64.h"

#include <xxhash.h>

#include <new>

namespace vask {

Xxh64::Xxh64(std::uint64_t seed) : state_(XXH64_createState()) {
    if (state_ == nullptr) throw std::bad_alloc();
    XXH64_reset(state_, seed);
}

Xxh64::~Xxh64() { XXH64_freeState(state_); }

void Xxh64::add(std::span<const std::uint8_t> bytes) {
    if (!bytes.empty()) XXH64_update(state_, bytes.data(), bytes.size());
}

std::uint64_t Xxh64::value() const { return XXH64_digest(state_); }

}  // namespace vask
