// Looks for inputs on which a cutoff pass would leave a context whose suffix was pruned, by
// compressing files or generated data and reading the model's memory-full counters. Built
// with the tests (VASK_TOOLS), e.g.:
//   cmake -S . -B build-search -DCMAKE_BUILD_TYPE=Release -DVASK_TOOLS=ON
//   cmake --build build-search --target find_dangling
// Usage:
//   find_dangling file PATH ORDER MB                 one file, cutoff on, filter on
//   find_dangling gen KIND SEED SIZE ORDER MB        one generated input (KIND as in sample_data.h)
//   find_dangling search KIND SEED0 SEEDS SIZE ORDERS...   seeds x orders at 1 MB, first hits
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "counted_compression.h"
#include "sample_data.h"

using namespace vask;
using namespace vask::samples;

namespace {

bool kindOf(const char* name, Kind& kind) {
    for (int k = 0; k <= static_cast<int>(Kind::mixed); ++k)
        if (std::strcmp(kindName(static_cast<Kind>(k)), name) == 0) {
            kind = static_cast<Kind>(k);
            return true;
        }
    return false;
}

// Compresses with the cutoff and prints one line of counters; returns the dangling count.
std::uint64_t report(const char* label, const Bytes& data, int order, int mb) {
    ModelSettings settings;
    settings.order = order;
    settings.memoryMB = mb;
    settings.cutoffMode = true;
    PackedRun run = compressCounted(data, settings);
    std::printf("%s size=%zu o%d m%d: packed=%zu cutoffs=%llu passes=%llu restarts=%llu dangling=%llu fnv=%016llx\n", label,
                data.size(), order, mb, run.file.size(), (unsigned long long)run.model.cutoffs,
                (unsigned long long)run.model.pruningPasses, (unsigned long long)run.model.restarts,
                (unsigned long long)run.model.danglingRestarts, (unsigned long long)fnv1a64(run.file));
    std::fflush(stdout);
    return run.model.danglingRestarts;
}

}  // namespace

int main(int argc, char** argv) {
    Kind kind;
    if (argc == 5 && std::strcmp(argv[1], "file") == 0) {
        std::ifstream in(argv[2], std::ios::binary);
        Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        report(argv[2], data, std::atoi(argv[3]), std::atoi(argv[4]));
        return 0;
    }
    if (argc == 7 && std::strcmp(argv[1], "gen") == 0 && kindOf(argv[2], kind)) {
        Bytes data = generate(kind, std::strtoull(argv[4], nullptr, 10), std::strtoull(argv[3], nullptr, 10));
        report(argv[2], data, std::atoi(argv[5]), std::atoi(argv[6]));
        return 0;
    }
    if (argc >= 7 && std::strcmp(argv[1], "search") == 0 && kindOf(argv[2], kind)) {
        std::uint64_t seed0 = std::strtoull(argv[3], nullptr, 10);
        std::uint64_t seeds = std::strtoull(argv[4], nullptr, 10);
        std::size_t size = std::strtoull(argv[5], nullptr, 10);
        for (std::uint64_t seed = seed0; seed < seed0 + seeds; ++seed) {
            Bytes data = generate(kind, size, seed);
            for (int a = 6; a < argc; ++a) {
                std::string label = std::string(argv[2]) + " seed=" + std::to_string(seed);
                report(label.c_str(), data, std::atoi(argv[a]), 1);
            }
        }
        return 0;
    }
    if (argc == 7 && std::strcmp(argv[1], "first") == 0) {
        // Byte by byte without the filter: where the first abandoned cutoff happens.
        Bytes data = twoValues(std::strtoull(argv[4], nullptr, 10), std::strtoull(argv[3], nullptr, 10), std::atoi(argv[2]));
        ModelCoder coder;
        coder.createArena(std::atoi(argv[6]));
        Bytes packed;
        VectorSink sink(packed);
        coder.startEncoding(sink, std::atoi(argv[5]), true);
        for (std::size_t i = 0; i < data.size(); ++i) {
            coder.encodeByte(data[i]);
            if (coder.impl().model.counters.danglingRestarts != 0) {
                std::printf("first at byte %zu (cutoff %llu)\n", i, (unsigned long long)coder.impl().model.counters.cutoffs);
                break;
            }
        }
        return 0;
    }
    if (argc == 7 && std::strcmp(argv[1], "two") == 0) {
        for (std::uint64_t seed = 1; seed <= std::strtoull(argv[3], nullptr, 10); ++seed) {
            Bytes data = twoValues(std::strtoull(argv[4], nullptr, 10), seed, std::atoi(argv[2]));
            std::string label = "two/" + std::string(argv[2]) + " seed=" + std::to_string(seed);
            report(label.c_str(), data, std::atoi(argv[5]), std::atoi(argv[6]));
        }
        return 0;
    }
    std::fprintf(stderr, "usage: see the comment at the top of find_dangling.cpp\n");
    return 2;
}
