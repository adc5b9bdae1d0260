// libFuzzer target for the pieces of binary-data coding: the first byte picks one. Even: the
// bytes after it as a match list with rep codes, which the reader must either refuse or accept
// as exactly the list the writer makes of what it read (the coding is canonical). Odd: the
// bytes after it through the x86-64 filter, which must restore them exactly both ways round.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "filter/x86_64_filter.h"
#include "matcher/rep_match_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    if ((data[0] & 1) == 0) {
        std::vector<vask::LongMatch> matches;
        if (!vask::parseRepMatchList(rest, matches)) return 0;
        std::vector<std::uint8_t> again;
        vask::appendRepMatchList(matches, again);
        if (!std::equal(again.begin(), again.end(), rest.begin(), rest.end())) std::abort();
        return 0;
    }
    const std::vector<std::uint8_t> original(rest.begin(), rest.end());
    std::vector<std::uint8_t> block = original;
    vask::encodeX86_64(block);
    vask::decodeX86_64(block);
    if (block != original) std::abort();
    vask::decodeX86_64(block);
    vask::encodeX86_64(block);
    if (block != original) std::abort();
    return 0;
}
