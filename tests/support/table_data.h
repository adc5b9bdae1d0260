// Tables of fixed-size records for the stride transform's tests: kerning-like pairs, two
// big-endian glyph numbers counting up and a small value, six bytes a record, as fonts hold them.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace vask::testing {

inline std::vector<std::uint8_t> kerningTable(std::size_t size, std::uint32_t seed = 7) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> table;
    unsigned left = 3;
    unsigned right = 0;
    while (table.size() < size) {
        right += 1 + random() % 4;
        if (right > 900) {
            left += 1 + random() % 3;
            right = random() % 40;
        }
        const unsigned value = (65536 + random() % 80 - 60) % 65536;
        for (const unsigned field : {left, right, value}) {
            table.push_back(static_cast<std::uint8_t>(field >> 8));
            table.push_back(static_cast<std::uint8_t>(field));
        }
    }
    table.resize(size);
    return table;
}

}  // namespace vask::testing
