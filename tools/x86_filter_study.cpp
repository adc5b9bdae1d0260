// Applies the x86-64 block filter to a file the way a multi-block run would, block by block,
// for measuring it outside the engine: the filtered file is then compressed with the call
// filter off (/e) and compared with the plain file. Checks that every block comes back, and
// prints per block what the census saw and whether the filter was chosen.
//
// Usage: x86_filter_study IN OUT [blockMiB=8] [mode=fit|all|none] [-v]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "filter/x86_64_filter.h"

using namespace vask;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: x86_filter_study IN OUT [blockMiB=8] [mode=fit|all|none] [-v]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t blockSize = (argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 8) << 20;
    const char* mode = argc > 4 ? argv[4] : "fit";
    const bool verbose = argc > 5 && std::strcmp(argv[5], "-v") == 0;
    std::size_t chosen = 0, blocks = 0;
    for (std::size_t start = 0; start < data.size(); start += blockSize, ++blocks) {
        std::span<std::uint8_t> block(data.data() + start, std::min(blockSize, data.size() - start));
        const X86_64Census census = countX86_64(block);
        const bool use = std::strcmp(mode, "all") == 0 || (std::strcmp(mode, "fit") == 0 && fitsX86_64(block));
        if (verbose)
            std::fprintf(stderr, "block %zu: calls %u rip %u places %u -> %s\n", blocks, census.calls,
                         census.ripOperands, census.places, use ? "filter" : "plain");
        if (!use) continue;
        ++chosen;
        const std::vector<std::uint8_t> original(block.begin(), block.end());
        encodeX86_64(block);
        std::vector<std::uint8_t> back(block.begin(), block.end());
        decodeX86_64(back);
        if (back != original) {
            std::fprintf(stderr, "block %zu does not come back\n", blocks);
            return 1;
        }
    }
    std::ofstream(argv[2], std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
    std::fprintf(stderr, "%zu of %zu blocks filtered\n", chosen, blocks);
    return 0;
}
