// Measures the long-range match pass on a file, for choosing its parameters: the pass's speed
// on one core, how much it cuts out and what its lists cost, and (with a thread count) the
// total size once every block's literals are coded by the model, as the multi-block format
// would write them, against the same blocks without the pass.
//
// Usage: long_range_study FILE [minLength=96] [anchorBits=4] [blockMiB=8] [windowMiB=1024]
//                         [threads=0 (no coding)] [memoryMB=256] [seenMinLength=384]
//                         [farMinLength=64] [farCodeMinLength=40]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "blocks/block_format.h"
#include "matcher/long_range_matcher.h"
#include "vask/vask.hpp"

using namespace vask;

namespace {

// Options are positional, so setting a later one means giving all those before it. The fallback
// applies only when the argument is absent: text that is not a number parses as 0.
std::uint64_t argument(int argc, char** argv, int index, std::uint64_t fallback) {
    return argc > index ? std::strtoull(argv[index], nullptr, 10) : fallback;
}

// Codes every buffer on `threads` workers and adds up the sizes.
std::uint64_t codedTotal(const std::vector<std::vector<std::uint8_t>>& parts, unsigned threads, int memoryMB) {
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> total{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            ModelSettings settings;
            settings.memoryMB = memoryMB;
            // The atomic post-increment hands each index to exactly one worker, whatever order
            // they finish in. With 3 parts and 2 workers, indices 0 to 2 are coded, and drawing 3
            // and 4 ends the two loops.
            for (std::size_t i; (i = next++) < parts.size();) {
                std::vector<std::uint8_t> packed;
                compressBuffer(parts[i], settings, packed);
                // A part that the model would enlarge counts at its raw size: 100 bytes coded to
                // 104 add 100.
                total += std::min(packed.size(), parts[i].size());
            }
        });
    // The workers hold references to this function's locals, so they must all end before the total
    // is read and the locals go away.
    for (std::thread& worker : workers) worker.join();
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::ifstream file(argv[1], std::ios::binary);
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    MatcherSettings settings;
    // The matcher's own default is the fallback here, as it is for the three other lengths below.
    settings.minLength = static_cast<std::uint32_t>(argument(argc, argv, 2, settings.minLength));
    settings.anchorBits = static_cast<int>(argument(argc, argv, 3, 4));
    const std::uint32_t blockSize = static_cast<std::uint32_t>(argument(argc, argv, 4, 8) << 20);
    const std::uint64_t window = argument(argc, argv, 5, 1024) << 20;
    const unsigned threads = static_cast<unsigned>(argument(argc, argv, 6, 0));
    const int memoryMB = static_cast<int>(argument(argc, argv, 7, 256));
    // The table is sized from the window in bytes, so the window has to be parsed first.
    settings.tableBits = matcherTableBits(window);
    settings.seenMinLength = static_cast<std::uint32_t>(argument(argc, argv, 8, settings.seenMinLength));
    settings.farMinLength = static_cast<std::uint32_t>(argument(argc, argv, 9, settings.farMinLength));
    settings.farCodeMinLength = static_cast<std::uint32_t>(argument(argc, argv, 10, settings.farCodeMinLength));

    WindowHistory history(window, blockSize);
    LongRangeMatcher matcher(settings);
    std::vector<std::vector<std::uint8_t>> residuals, plain;
    std::uint64_t matchCount = 0, matched = 0, listBytes = 0, modelledListBytes = 0;
    std::vector<LongMatch> matches;
    double seconds = 0;
    for (std::size_t at = 0; at < data.size(); at += blockSize) {
        // The last block takes what is left: 20 MiB in 8 MiB blocks gives 8, 8 and 4.
        auto block = std::make_shared<std::vector<std::uint8_t>>(
            data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(std::min<std::size_t>(at + blockSize, data.size())));
        // A second copy of the input is kept only if it will be coded later for the comparison.
        if (threads > 0) plain.push_back(*block);
        // Read before the append, while the history's end is still where this block will begin;
        // matchBlock needs that position.
        const std::uint64_t start = history.end();
        history.append(block);
        std::vector<std::uint8_t> literals;
        // The clock covers matchBlock alone, so the printed speed leaves out the append, the list
        // writing and all model coding.
        auto begin = std::chrono::steady_clock::now();
        matcher.matchBlock(history, start, matches, literals);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        std::vector<std::uint8_t> list;
        appendMatchList(matches, list);
        std::vector<std::uint8_t> packedList;
        compressBuffer(list, listSettings(), packedList);
        // Each block's list is coded on its own, with the same raw-size cap as in codedTotal.
        modelledListBytes += std::min(packedList.size(), list.size());
        matchCount += matches.size();
        for (const LongMatch& match : matches) matched += match.length;
        listBytes += list.size();
        if (threads > 0) residuals.push_back(std::move(literals));
    }
    // Speed is in units of 10^6 bytes: 100,000,000 bytes in 0.5 s print as 200 MB/s.
    std::printf("%s L=%u seen=%u far=%u/%u (code) anchorBits=%d table=2^%d block=%u MiB: %.0f MB/s, %llu matches, %.2f %% matched, "
                "list %llu bytes (%llu coded by the model)\n",
                argv[1], settings.minLength, settings.seenMinLength, settings.farMinLength, settings.farCodeMinLength,
                settings.anchorBits, settings.tableBits, blockSize >> 20,
                static_cast<double>(data.size()) / seconds / 1e6, static_cast<unsigned long long>(matchCount),
                100.0 * static_cast<double>(matched) / static_cast<double>(data.size()),
                static_cast<unsigned long long>(listBytes), static_cast<unsigned long long>(modelledListBytes));
    if (threads > 0) {
        // The lists enter at their size from appendMatchList; the modelled size appears only in
        // the line above. Both totals use the same model memory, so they differ only by the pass.
        // 95 against 100 prints as -5.00 %.
        const std::uint64_t withPass = codedTotal(residuals, threads, memoryMB) + listBytes;
        const std::uint64_t without = codedTotal(plain, threads, memoryMB);
        std::printf("  coded: %llu with the pass, %llu blocks alone (%+.2f %%)\n",
                    static_cast<unsigned long long>(withPass), static_cast<unsigned long long>(without),
                    100.0 * (static_cast<double>(withPass) / static_cast<double>(without) - 1));
    }
    return 0;
}
