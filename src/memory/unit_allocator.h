// Placeholder arena (replaced by the unit allocator).
#pragma once
#include <cstdint>
#include <cstdlib>
namespace vask {
class UnitAllocator {
public:
    bool createArena(std::uint32_t megabytes) { size = megabytes << 20; base = (std::uint8_t*)std::calloc(size, 1); return base != nullptr; }
    void destroyArena() { std::free(base); base = nullptr; size = 0; }
    std::uint32_t usedMemory() const { return 129 * 12; }
    std::uint8_t* base = nullptr;
    std::uint32_t size = 0;
};
}
