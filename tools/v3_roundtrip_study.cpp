// Writes a file's blocks as version 2 or version 3 frames and reads them back, with the
// engine's frame code, to measure what the version 3 pieces give and cost before any run
// writes them: the total size (frames, header and end marker, as the program would write),
// the match pass's time (in order, one thread), the frames' coding time on worker threads,
// and restoring: the bodies decoded on worker threads, then the copy pass in order. Every
// restored byte is compared with the source.
//
// Usage: v3_roundtrip_study FILE [version=3] [threads=8] [blockMiB=8] [windowMiB=1024]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "blocks/block_frame.h"
#include "blocks/block_frame_v3.h"
#include "vask/vask.hpp"

using namespace vask;
using Bytes = std::vector<std::uint8_t>;

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs work(i) once for each i below count, spread over the given number of threads, and joins
// them all before it returns. Callers can therefore capture locals by reference and read the
// results straight afterwards. The order of the calls is not fixed, so work must not depend on
// another index being finished.
template <class Work>
void onWorkers(std::size_t count, unsigned threads, Work work) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            // The atomic increment gives each index to one worker. With count 3 and 8 threads, the
            // values 0, 1 and 2 lead to calls, and each worker stops at the first value of 3 or
            // more it draws.
            for (std::size_t i; (i = next++) < count;) work(i);
        });
    for (auto& worker : workers) worker.join();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: v3_roundtrip_study FILE [version=3] [threads=8] [blockMiB=8] [windowMiB=1024]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int version = argc > 2 ? std::atoi(argv[2]) : 3;
    const unsigned threads = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 8;
    // Mebibytes to bytes: the default 8 << 20 is 8388608.
    const auto blockSize = static_cast<std::uint32_t>((argc > 4 ? std::atoi(argv[4]) : 8) << 20);
    const std::uint64_t window = static_cast<std::uint64_t>(argc > 5 ? std::atoi(argv[5]) : 1024) << 20;
    const BlockFileHeader header{blockSize, ModelSettings{}, static_cast<std::uint16_t>(version), window};
    std::uint8_t headerBytes[blockFileHeaderSize + windowFieldSize];
    // The span's extent comes from the writer's return value, not from the array's size. The same
    // bytes go into each frame's checksum and into its check on restoring, so they must stay
    // unchanged between the two.
    const std::span<const std::uint8_t> headerSpan(headerBytes, writeBlockFileHeader(header, headerBytes));

    struct Block {
        std::shared_ptr<const Bytes> whole;
        Bytes list, literals, frame;
        bool filtered = false;
    };
    std::vector<Block> blocks;
    auto began = std::chrono::steady_clock::now();
    // Both stages are built whatever the version, inside the timed span, so the match time
    // includes their setup and the copying of the blocks.
    LongRangeStage v2Stage(window, blockSize);
    BinaryDataStage v3Stage(window, blockSize);
    // Blocks reach the stage in file order, and the last may be short: 20 MiB in 8 MiB blocks
    // gives 8, 8 and 4.
    for (std::size_t at = 0; at < data.size(); at += blockSize) {
        Block block;
        block.whole = std::make_shared<const Bytes>(data.begin() + static_cast<long>(at),
                                                    data.begin() + static_cast<long>(std::min<std::size_t>(at + blockSize, data.size())));
        if (version == 3) block.filtered = v3Stage.prepare(block.whole, block.list, block.literals);
        else v2Stage.prepare(block.whole, block.list, block.literals);
        blocks.push_back(std::move(block));
    }
    const double matchSeconds = secondsSince(began);

    began = std::chrono::steady_clock::now();
    std::atomic<std::uint64_t> done{0};
    // Each call touches only its own element and the vector no longer grows, so no lock is needed;
    // the shared counter is atomic.
    onWorkers(blocks.size(), threads, [&](std::size_t i) {
        Block& block = blocks[i];
        Statistics statistics;
        const auto never = [] { return false; };
        const Status status =
            version == 3 ? encodeBinaryFrame(block.list, block.literals, block.whole->size(), block.filtered,
                                             header.settings, block.frame, statistics, done, never)
                         : encodeLongRangeFrame(block.list, block.literals, block.whole->size(), header.settings,
                                                block.frame, statistics, done, never);
        // A return here would end only this block's call and leave main unaware of the failure.
        if (status != Status::ok) std::abort();
        // The checksum is added after coding, with the block's index and the header bytes, so the
        // frame sizes summed below include it.
        appendLongRangeChecksum(*block.whole, i, headerSpan, block.frame);
    });
    const double codeSeconds = secondsSince(began);
    std::uint64_t total = headerSpan.size() + endMarkerSize;
    std::size_t filtered = 0;
    for (const Block& block : blocks) total += block.frame.size(), filtered += block.filtered;

    // Restoring: parse, decode the bodies anywhere, then the copy pass in order.
    began = std::chrono::steady_clock::now();
    // Sized up front so that workers can fill separate elements. Version 2 uses only the parts
    // member.
    std::vector<BinaryFrame> parsed(blocks.size());
    std::vector<Bytes> literals(blocks.size());
    onWorkers(blocks.size(), threads, [&](std::size_t i) {
        const bool ok = version == 3 ? parseBinaryFrame(header, blocks[i].frame, parsed[i])
                                     : parseLongRangeFrame(header, blocks[i].frame, parsed[i].parts);
        if (!ok || decodeLongRangeBody(parsed[i].parts.kind, parsed[i].parts.body, literals[i], done,
                                       [] { return false; }) != Status::ok)
            std::abort();
    });
    const double decodeSeconds = secondsSince(began);
    began = std::chrono::steady_clock::now();
    // The history starts empty and receives only rebuilt blocks, so matches are resolved from
    // restored data, not from the source.
    WindowHistory history(window, blockSize);
    std::size_t at = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        Bytes windowBytes, restored;
        const Status status =
            version == 3 ? rebuildBinaryBlock(history, parsed[i], literals[i], i, headerSpan, windowBytes, restored)
                         : rebuildLongRangeBlock(history, parsed[i].parts.matches, literals[i], parsed[i].parts.blockLength,
                                                 parsed[i].parts.payload, i, headerSpan, parsed[i].parts.checksum,
                                                 windowBytes);
        // Version 2 has no filtered form, so its window bytes are already the output.
        if (version != 3) restored = windowBytes;
        if (status != Status::ok || !std::equal(restored.begin(), restored.end(), data.begin() + static_cast<long>(at))) {
            std::fprintf(stderr, "block %zu does not restore\n", i);
            return 1;
        }
        at += restored.size();
        // The window form is appended, not the restored one, and only after its block is rebuilt,
        // ready for later blocks' matches.
        history.append(std::make_shared<const Bytes>(std::move(windowBytes)));
    }
    // This time also covers the comparison with the source.
    const double rebuildSeconds = secondsSince(began);
    std::printf("version %d, %zu of %zu blocks filtered: %llu bytes; match pass %.2f s, coding %.2f s; "
                "restoring: bodies %.2f s, copy pass %.2f s\n",
                version, filtered, blocks.size(), (unsigned long long)total, matchSeconds, codeSeconds, decodeSeconds,
                rebuildSeconds);
    return 0;
}
