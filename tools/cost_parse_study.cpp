// Prototype of a cost-driven match pass, measured outside the engine: what would short repeats
// anywhere in the window, taken only where they cost fewer bits than the model would spend on
// their bytes, and a short code for the last distances used, gain over the model alone?
//
// 1. Each block is coded by the model once to record what every byte costs it (from the range
//    coder's state: eight bits per byte written, less log2 of the range).
// 2. One pass over the whole file in order finds, at each position, the longest repeat of at
//    least four bytes through hash chains over the window, and the repeats at the last four
//    distances. A repeat is taken when the bytes it covers cost the model more than `threshold`
//    bits over an estimate of its own code; the rep repeats are estimated cheaper.
// 3. Each block's remaining literals are coded by the model, and its list (with rep codes, as
//    matcher/rep_match_list.h writes it) by the list's small model. The sum is what such a
//    format would write, less framing.
//
// Prints the total against the blocks coded alone, and the repeats taken by length, distance
// and rep, with the model bits they replaced.
//
// Usage: cost_parse_study FILE [threshold=24] [depth=32] [blockMiB=8] [threads=6] [e8=0] [reps=1]
//                         [flatBits=0] [insertStep=1] [chainMiB=0]
//   reps=0: no rep codes, every distance coded as it is
//   flatBits>0: no model pass; every byte is taken to cost flatBits, and a repeat whose copy
//   lies in its own block (where the model has seen it) must be 384 bytes long, as today
//   insertStep: only positions that are a multiple of it enter the chains
//   chainMiB>0: a chain is not followed further back than this (a ring of that span); the
//   latest position of a hash is found at any distance
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "blocks/block_format.h"
#include "matcher/rep_match_list.h"
#include "stream/model_coder.h"
#include "vask/vask.hpp"

using namespace vask;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Bits the model spends on each byte of `block`.
std::vector<float> modelCosts(const Bytes& block, const ModelSettings& settings) {
    std::vector<float> costs(block.size());
    Bytes packed;
    VectorSink sink(packed);
    ModelCoder coder;
    if (!coder.createArena(static_cast<std::uint32_t>(settings.memoryMB))) std::abort();
    coder.startEncoding(sink, settings.order, settings.cutoffMode);
    auto bits = [&] { return 8.0 * double(coder.packedPosition()) - std::log2(double(coder.impl().coder.range)); };
    double before = bits();
    for (std::size_t i = 0; i < block.size(); ++i) {
        coder.encodeByte(block[i]);
        const double after = bits();
        costs[i] = static_cast<float>(after - before);
        before = after;
    }
    coder.finishCoding();
    return costs;
}

std::uint64_t codedSize(const Bytes& bytes, const ModelSettings& settings) {
    if (bytes.empty()) return 0;
    Bytes packed;
    compressBuffer(bytes, settings, packed);
    return std::min(packed.size(), bytes.size());
}

template <class Work>
void parallel(std::size_t count, unsigned threads, Work work) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < count;) work(i);
        });
    for (auto& w : workers) w.join();
}

double log2u(std::uint64_t v) { return std::log2(double(v) + 1.0); }

// Rough bits of a match's code in the list; the list's model does better on regular columns.
double matchBits(std::uint32_t length, std::uint64_t distance, int rep) {
    const double lengthBits = 2.0 * log2u(length);
    if (rep >= 0) return 4.0 + lengthBits + rep;
    return 6.0 + lengthBits + 1.3 * log2u(distance);
}

struct Tally {
    std::uint64_t count = 0, bytes = 0;
    double modelBits = 0;
};

int bucketOfLength(std::uint32_t l) { return l < 8 ? 0 : l < 16 ? 1 : l < 32 ? 2 : l < 64 ? 3 : l < 384 ? 4 : 5; }
int bucketOfDistance(std::uint64_t d) { return d < 64 ? 0 : d < 4096 ? 1 : d < (1u << 18) ? 2 : d < (8u << 20) ? 3 : 4; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::ifstream file(argv[1], std::ios::binary);
    const Bytes data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const double threshold = argc > 2 ? std::atof(argv[2]) : 24;
    const int depth = argc > 3 ? std::atoi(argv[3]) : 32;
    const std::size_t blockSize = std::size_t(argc > 4 ? std::atoi(argv[4]) : 8) << 20;
    const unsigned threads = argc > 5 ? unsigned(std::atoi(argv[5])) : 6;
    ModelSettings settings;
    settings.e8Enabled = argc > 6 && std::atoi(argv[6]) != 0;
    const bool useReps = argc <= 7 || std::atoi(argv[7]) != 0;
    const float flatBits = argc > 8 ? float(std::atof(argv[8])) : 0.0f;
    const std::size_t insertStep = argc > 9 ? std::size_t(std::atoi(argv[9])) : 1;
    const std::size_t chainSpan = std::size_t(argc > 10 ? std::atoi(argv[10]) : 0) << 20;

    const std::size_t blocks = (data.size() + blockSize - 1) / blockSize;
    auto blockOf = [&](std::size_t b) {
        return Bytes(data.begin() + long(b * blockSize), data.begin() + long(std::min(data.size(), (b + 1) * blockSize)));
    };
    std::vector<std::vector<float>> costs(blocks);
    std::vector<std::uint64_t> alone(blocks);
    parallel(blocks, threads, [&](std::size_t b) {
        const Bytes block = blockOf(b);
        costs[b] = flatBits > 0 ? std::vector<float>(block.size(), flatBits) : modelCosts(block, settings);
        alone[b] = codedSize(block, settings);
    });

    // Hash chains over the whole file: a prototype may hold it all.
    const int hashBits = 22;
    std::vector<std::int64_t> head(std::size_t{1} << hashBits, -1);
    std::vector<std::int64_t> previous(data.size(), -1);
    auto hashAt = [&](std::size_t i) {
        std::uint32_t v = std::uint32_t(data[i]) | std::uint32_t(data[i + 1]) << 8 | std::uint32_t(data[i + 2]) << 16 |
                          std::uint32_t(data[i + 3]) << 24;
        return (v * 2654435761u) >> (32 - hashBits);
    };
    auto insert = [&](std::size_t i) {
        if (i + 4 > data.size() || i % insertStep != 0) return;
        const std::uint32_t h = hashAt(i);
        previous[i] = head[h];
        head[h] = std::int64_t(i);
    };

    std::vector<Bytes> literals(blocks);
    std::vector<std::vector<LongMatch>> lists(blocks);
    Tally byLength[6], byDistance[5], byRep[5];  // rep 0..3, then new distances
    RepDistances reps;
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t start = b * blockSize, end = std::min(data.size(), start + blockSize);
        std::uint32_t run = 0;
        for (std::size_t i = start; i < end;) {
            const std::size_t limit = end - i;
            auto lengthAt = [&](std::size_t from) {
                std::size_t l = 0;
                while (l < limit && data[from + l] == data[i + l]) ++l;
                return std::uint32_t(l);
            };
            double best = threshold;
            std::uint32_t bestLength = 0;
            std::uint64_t bestDistance = 0;
            int bestRep = -1;
            auto consider = [&](std::uint32_t length, std::uint64_t distance, int rep) {
                if (length < 2) return;
                if (flatBits > 0 && i - distance >= start && length < 384) return;
                double saved = 0;
                for (std::uint32_t k = 0; k < length; ++k) saved += costs[b][i - start + k];
                const double gain = saved - matchBits(length, distance, rep);
                if (gain > best) best = gain, bestLength = length, bestDistance = distance, bestRep = rep;
            };
            for (int r = 0; r < 4 && useReps; ++r)
                if (reps.at(r) <= i) consider(lengthAt(i - reps.at(r)), reps.at(r), r);
            if (i + 4 <= data.size()) {
                std::int64_t candidate = head[hashAt(i)];
                std::uint32_t longest = 3;
                for (int step = 0; step < depth && candidate >= 0; ++step, candidate = previous[std::size_t(candidate)]) {
                    if (chainSpan > 0 && step > 0 && std::size_t(candidate) + chainSpan < i) break;
                    const std::uint32_t length = lengthAt(std::size_t(candidate));
                    if (length > longest) {
                        longest = length;
                        consider(length, i - std::size_t(candidate), -1);
                        if (length == limit) break;
                    }
                }
            }
            if (bestLength == 0) {
                literals[b].push_back(data[i]);
                insert(i);
                ++run, ++i;
                continue;
            }
            double saved = 0;
            for (std::uint32_t k = 0; k < bestLength; ++k) saved += costs[b][i - start + k];
            for (Tally* t : {&byLength[bucketOfLength(bestLength)], &byDistance[bucketOfDistance(bestDistance)],
                             &byRep[bestRep >= 0 ? bestRep : 4]})
                ++t->count, t->bytes += bestLength, t->modelBits += saved;
            // A new distance that a slot holds goes to the list as that slot, as the list codes it.
            if (useReps) reps.use(bestDistance, reps.find(bestDistance));
            lists[b].push_back({run, bestLength, bestDistance});
            run = 0;
            for (std::uint32_t k = 0; k < bestLength; ++k) insert(i + k);
            i += bestLength;
        }
    }

    std::vector<std::uint64_t> literalBytes(blocks), listBytes(blocks);
    parallel(blocks, threads, [&](std::size_t b) {
        literalBytes[b] = codedSize(literals[b], settings);
        Bytes list;
        if (useReps) appendRepMatchList(lists[b], list);
        else appendMatchList(lists[b], list);
        listBytes[b] = codedSize(list, listSettings());
    });
    std::uint64_t totalAlone = 0, totalLiterals = 0, totalList = 0, matches = 0;
    for (std::size_t b = 0; b < blocks; ++b)
        totalAlone += alone[b], totalLiterals += literalBytes[b], totalList += listBytes[b], matches += lists[b].size();
    std::printf("blocks alone %llu; with the pass: literals %llu + lists %llu = %llu (%+.2f %%), %llu matches\n",
                (unsigned long long)totalAlone, (unsigned long long)totalLiterals, (unsigned long long)totalList,
                (unsigned long long)(totalLiterals + totalList),
                100.0 * (double(totalLiterals + totalList) / double(totalAlone) - 1), (unsigned long long)matches);
    auto print = [](const char* title, const char* const* names, const Tally* tallies, int n) {
        std::printf("%s\n", title);
        for (int k = 0; k < n; ++k)
            std::printf("  %-12s %10llu matches %12llu bytes  model %10.0f bytes\n", names[k],
                        (unsigned long long)tallies[k].count, (unsigned long long)tallies[k].bytes,
                        tallies[k].modelBits / 8);
    };
    const char* lengthNames[] = {"4-7", "8-15", "16-31", "32-63", "64-383", "384+"};
    const char* distanceNames[] = {"<64", "<4K", "<256K", "<8M", ">=8M"};
    const char* repNames[] = {"rep0", "rep1", "rep2", "rep3", "new"};
    print("by length", lengthNames, byLength, 6);
    print("by distance", distanceNames, byDistance, 5);
    print("by distance code", repNames, byRep, 5);
    return 0;
}
