// libFuzzer target for the pieces of binary-data coding; the first byte picks one.
// 0: the bytes after it as a match list with rep codes, which the reader must either refuse or
//    accept as exactly the list the writer makes of what it read (the coding is canonical).
// 1: the bytes through the x86-64 filter, which must restore them exactly both ways round, and
//    through the line-prefix transform, which must restore them, and whose inverse, given them
//    as transformed bytes, must either refuse them or give bytes that round-trip.
// 2: the bytes, in blocks of 256, through the rep-aware match pass with a window of two blocks
//    and back through the copy pass: a round trip that must give every block back.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "filter/line_prefix_filter.h"
#include "filter/x86_64_filter.h"
#include "matcher/copy_pass.h"
#include "matcher/rep_match_list.h"
#include "matcher/rep_matcher.h"
#include "matcher/window_history.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void checkList(std::span<const std::uint8_t> bytes) {
    std::vector<vask::LongMatch> matches;
    if (!vask::parseRepMatchList(bytes, matches)) return;
    Bytes again;
    vask::appendRepMatchList(matches, again);
    if (!std::equal(again.begin(), again.end(), bytes.begin(), bytes.end())) std::abort();
}

void checkFilter(std::span<const std::uint8_t> bytes) {
    const Bytes original(bytes.begin(), bytes.end());
    Bytes block = original;
    vask::encodeX86_64(block);
    vask::decodeX86_64(block);
    if (block != original) std::abort();
    vask::decodeX86_64(block);
    vask::encodeX86_64(block);
    if (block != original) std::abort();
}

void checkLinePrefix(std::span<const std::uint8_t> bytes) {
    Bytes transformed, restored;
    if (!vask::encodeLinePrefix(bytes, transformed) || !vask::decodeLinePrefix(transformed, bytes.size(), restored) ||
        !std::equal(restored.begin(), restored.end(), bytes.begin(), bytes.end()))
        std::abort();
    // The same bytes taken as a damaged body: the inverse must stay in bounds and be exact.
    const std::size_t expected = bytes.empty() ? 0 : bytes.size() + bytes[0];
    Bytes decoded, again;
    if (!vask::decodeLinePrefix(bytes, expected, decoded)) return;
    if (decoded.size() != expected || !vask::encodeLinePrefix(decoded, transformed) ||
        !vask::decodeLinePrefix(transformed, expected, again) || again != decoded)
        std::abort();
}

void checkMatchPass(std::span<const std::uint8_t> bytes) {
    constexpr std::uint32_t blockSize = 256;
    vask::RepMatcherSettings settings;
    settings.hashBits = 10;
    settings.chainSpan = 512;
    settings.insertStep = 4;
    // Long in-block repeats are rare in fuzz inputs; a low minimum reaches that branch too.
    settings.seenMinLength = 16;
    vask::RepMatcher matcher(settings);
    vask::WindowHistory compressing(2 * blockSize, blockSize), restoring(2 * blockSize, blockSize);
    for (std::size_t at = 0; at < bytes.size(); at += blockSize) {
        const std::size_t length = std::min<std::size_t>(blockSize, bytes.size() - at);
        const auto block = std::make_shared<Bytes>(bytes.begin() + static_cast<long>(at),
                                                   bytes.begin() + static_cast<long>(at + length));
        const std::uint64_t start = compressing.end();
        compressing.append(block);
        std::vector<vask::LongMatch> matches;
        Bytes literals, rebuilt;
        matcher.matchBlock(compressing, start, matches, literals);
        if (!vask::rebuildBlock(restoring, matches, literals, blockSize, rebuilt) || rebuilt != *block) std::abort();
        restoring.append(std::make_shared<Bytes>(std::move(rebuilt)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    switch (data[0] % 3) {
        case 0: checkList(rest); break;
        case 1:
            checkFilter(rest);
            checkLinePrefix(rest);
            break;
        default: checkMatchPass(rest); break;
    }
    return 0;
}
