// Measures the rep-aware match pass and the x86-64 filter together as a multi-block run would
// frame them, against today's anchor pass: the blocks go through the filter where its census
// fits, then the match pass in order beside the window, then each block's frame is made by
// the engine's own frame code on worker threads. The sizes are the frames' exact sizes plus
// the file header and end marker; a frame with the rep list is what a version 3 would write
// (its filter flag takes no byte). Every block is rebuilt from its matches and literals by
// the copy pass and unfiltered, and compared with the source. The match pass is timed alone.
// "auto" runs the rep pass on filtered (code) blocks and the anchor pass on the others, whose
// bytes still enter the rep pass's chains; "anchor-rep" codes the anchor pass's list with rep
// codes. Both matchers see every block in auto mode, so its time is their sum.
//
// Usage: rep_pass_study FILE [pass=rep|anchor|auto|anchor-rep] [filter=fit|none] [threads=6] [blockMiB=8]
//                       [windowMiB=1024] [byteBits16=32] [marginBits16=64] [depth=8] [insertStep=16]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "blocks/block_format.h"
#include "blocks/block_frame.h"
#include "filter/x86_64_filter.h"
#include "matcher/copy_pass.h"
#include "matcher/long_range_matcher.h"
#include "matcher/rep_match_list.h"
#include "matcher/rep_matcher.h"
#include "vask/vask.hpp"

using namespace vask;
using Bytes = std::vector<std::uint8_t>;

namespace {

const char* argumentText(int argc, char** argv, int index, const char* fallback) {
    return argc > index ? argv[index] : fallback;
}

long argument(int argc, char** argv, int index, long fallback) {
    return argc > index ? std::strtol(argv[index], nullptr, 10) : fallback;
}

struct StudiedBlock {
    Bytes list, literals;
    std::uint64_t length = 0;
    bool filtered = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: rep_pass_study FILE [rep|anchor] [fit|none] [threads] [blockMiB] [windowMiB] ...\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const Bytes data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const char* pass = argumentText(argc, argv, 2, "rep");
    const bool autoPass = std::strcmp(pass, "auto") == 0;
    const bool repPass = std::strcmp(pass, "rep") == 0;
    const bool repList = repPass || autoPass || std::strcmp(pass, "anchor-rep") == 0;
    const bool filterFit = std::strcmp(argumentText(argc, argv, 3, "fit"), "fit") == 0;
    const unsigned threads = static_cast<unsigned>(argument(argc, argv, 4, 6));
    const std::uint32_t blockSize = static_cast<std::uint32_t>(argument(argc, argv, 5, 8) << 20);
    const std::uint64_t window = static_cast<std::uint64_t>(argument(argc, argv, 6, 1024)) << 20;
    RepMatcherSettings repSettings;
    repSettings.byteBits16 = static_cast<int>(argument(argc, argv, 7, repSettings.byteBits16));
    repSettings.marginBits16 = static_cast<int>(argument(argc, argv, 8, repSettings.marginBits16));
    repSettings.depth = static_cast<int>(argument(argc, argv, 9, repSettings.depth));
    repSettings.insertStep = static_cast<int>(argument(argc, argv, 10, repSettings.insertStep));

    // Today's anchor pass, as the long-range stage sets it up for this window.
    MatcherSettings anchorSettings;
    anchorSettings.tableBits = matcherTableBits(window);
    LongRangeMatcher anchorMatcher(anchorSettings);
    RepMatcher repMatcher(repSettings);
    WindowHistory history(window, blockSize), rebuiltHistory(window, blockSize);
    std::vector<StudiedBlock> blocks;
    std::vector<LongMatch> matches;
    double matchSeconds = 0;
    std::uint64_t matched = 0, matchCount = 0;
    for (std::size_t at = 0; at < data.size(); at += blockSize) {
        const std::size_t length = std::min<std::size_t>(blockSize, data.size() - at);
        auto block = std::make_shared<Bytes>(data.begin() + static_cast<long>(at),
                                             data.begin() + static_cast<long>(at + length));
        StudiedBlock prepared;
        prepared.length = length;
        prepared.filtered = filterFit && fitsX86_64(*block);
        if (prepared.filtered) encodeX86_64(*block);
        const std::uint64_t start = history.end();
        history.append(block);
        const auto began = std::chrono::steady_clock::now();
        if (repPass || (autoPass && prepared.filtered)) {
            repMatcher.matchBlock(history, start, matches, prepared.literals);
            if (autoPass) {
                std::vector<LongMatch> unused;
                Bytes unusedLiterals;
                anchorMatcher.matchBlock(history, start, unused, unusedLiterals);
            }
        } else {
            anchorMatcher.matchBlock(history, start, matches, prepared.literals);
            if (autoPass) repMatcher.insertBlock(history, start);
        }
        matchSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        if (repList) appendRepMatchList(matches, prepared.list);
        else appendMatchList(matches, prepared.list);
        matchCount += matches.size();
        matched += length - prepared.literals.size();

        Bytes rebuilt;
        if (!rebuildBlock(rebuiltHistory, matches, prepared.literals, blockSize, rebuilt) || rebuilt != *block) {
            std::fprintf(stderr, "block at %zu does not rebuild\n", at);
            return 1;
        }
        rebuiltHistory.append(std::make_shared<Bytes>(rebuilt));
        if (prepared.filtered) decodeX86_64(rebuilt);
        if (!std::equal(rebuilt.begin(), rebuilt.end(), data.begin() + static_cast<long>(at))) {
            std::fprintf(stderr, "block at %zu does not unfilter\n", at);
            return 1;
        }
        blocks.push_back(std::move(prepared));
    }

    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> total{blockFileHeaderSize + windowFieldSize + endMarkerSize}, done{0};
    std::atomic<std::uint64_t> listTotal{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < blocks.size();) {
                ModelSettings settings;
                // The stream's call filter and the block filter must not both run.
                if (blocks[i].filtered) settings.e8Enabled = false;
                Bytes frame;
                Statistics statistics;
                encodeLongRangeFrame(blocks[i].list, blocks[i].literals, blocks[i].length, settings, frame, statistics,
                                     done, [] { return false; });
                total += frame.size() + checksumSize;
                Bytes listFrame;
                encodeLongRangeFrame(blocks[i].list, {}, 0, settings, listFrame, statistics, done, [] { return false; });
                listTotal += listFrame.size() - frameHeadSize;
            }
        });
    for (auto& worker : workers) worker.join();
    std::size_t filtered = 0;
    for (const StudiedBlock& block : blocks) filtered += block.filtered;
    std::printf("%s pass, %zu of %zu blocks filtered: %llu bytes (list sections %llu), %llu matches, %.2f %% matched, "
                "match pass %.1f MB/s\n",
                pass, filtered, blocks.size(), (unsigned long long)total.load(),
                (unsigned long long)listTotal.load(), (unsigned long long)matchCount,
                100.0 * double(matched) / double(data.size()), double(data.size()) / 1048576.0 / matchSeconds);
    return 0;
}
