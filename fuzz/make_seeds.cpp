// Writes the seed corpora of the fuzz targets: small generated inputs (text, call-heavy x86-like
// code, runs, noise), compressed under several settings and into blocks for the decompression
// target, prefixed with setting bytes for the round-trip target, and argument lists for the
// command-line target.
// Usage: make_seeds <output folder>; one subfolder per target.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "blocks/block_frame_v3.h"
#include "matcher/rep_match_list.h"
#include "vask/vask.hpp"

namespace {

using namespace std::string_literals;
using Bytes = std::vector<std::uint8_t>;

// Appends whole words until the text is at least as long as asked, then cuts it, so the result has
// exactly the length given and may end inside a word. About one separator in nine ends a sentence
// and a line. The 16 in the index must match the number of words in the table.
Bytes wordsText(std::mt19937& rng, std::size_t length) {
    static const char* const words[] = {"the", "model", "context", "of", "a", "byte", "escape", "and",
                                        "symbol", "range", "coder", "order", "tree", "in", "to", "is"};
    std::string text;
    while (text.size() < length) {
        text += words[rng() % 16];
        text += rng() % 9 == 0 ? ".\n" : " ";
    }
    text.resize(length);
    return Bytes(text.begin(), text.end());
}

// A sorted word list, which version 3 codes through the line-prefix transform.
Bytes sortedLines(std::mt19937& rng, std::size_t length) {
    std::vector<std::string> lines;
    // The running total counts each line's newline too, so the joined text is never shorter than
    // the length asked and the resize below only cuts. The cut may leave the last line incomplete.
    for (std::size_t total = 0; total < length;) {
        std::string word(2 + rng() % 8, 'a');
        for (char& c : word) c = static_cast<char>('a' + rng() % 5);
        total += word.size() + 1;
        lines.push_back(word);
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    text.resize(length);
    return Bytes(text.begin(), text.end());
}

// About one step in four writes a call (E8) or jump (E9) opcode with four operand bytes, the
// others a single plain byte. The resize at the end may cut through an operand.
Bytes callHeavyCode(std::mt19937& rng, std::size_t length) {
    Bytes code;
    while (code.size() < length) {
        if (rng() % 4 == 0) {
            std::uint32_t target = rng() % 4096;
            code.push_back(rng() % 2 ? 0xE8 : 0xE9);
            for (int i = 0; i < 4; ++i) code.push_back(static_cast<std::uint8_t>((target - code.size()) >> (8 * i)));
        } else {
            // Plain bytes stay below 64, so they cannot be taken for an E8 or E9 opcode.
            code.push_back(static_cast<std::uint8_t>(rng() % 64));
        }
    }
    code.resize(length);
    return code;
}

Bytes noise(std::mt19937& rng, std::size_t length) {
    Bytes b(length);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

// Builds the samples in a fixed order that the rest of the program relies on: a sample's index
// goes into its file names and picks its settings, block size and window. A new sample in the
// middle would change all of these for the ones after it.
std::vector<Bytes> sampleInputs() {
    // The seed is fixed and the generators use raw mt19937 output with remainders, so each run
    // makes the same bytes. They all draw from this one engine: an extra draw in one changes the
    // random samples that come after it.
    std::mt19937 rng(2024);
    std::vector<Bytes> inputs;
    inputs.push_back({});
    inputs.push_back({'a'});
    const std::string hello = "hello hello hello world";
    inputs.push_back(Bytes(hello.begin(), hello.end()));
    inputs.push_back(wordsText(rng, 3000));
    inputs.push_back(callHeavyCode(rng, 3000));
    inputs.push_back(Bytes(4000, 0x00));
    inputs.push_back(noise(rng, 1500));
    Bytes pattern;
    // The five letters repeat without a break, a period of 5 over 4000 bytes.
    for (int i = 0; i < 4000; ++i) pattern.push_back(static_cast<std::uint8_t>("abcab"[i % 5]));
    inputs.push_back(pattern);
    // Large enough at high order to fill a 1 MB arena several times.
    inputs.push_back(wordsText(rng, 20000));
    inputs.push_back(sortedLines(rng, 5000));
    // Last: records of six bytes counting up, then noise, which version 3 codes as differences
    // and stores (in the reader's seed, in its largest blocks).
    Bytes table;
    // Each record is three 16-bit fields, high byte first: one that steps every 97 records, one
    // that rises by 3 and wraps at 900, and a random one from 40 to 69. 500 records give exactly
    // 3000 bytes.
    for (unsigned record = 0; table.size() < 3000; ++record)
        for (const unsigned field : {record / 97, record * 3 % 900, static_cast<unsigned>(40 + rng() % 30)}) {
            table.push_back(static_cast<std::uint8_t>(field >> 8));
            table.push_back(static_cast<std::uint8_t>(field));
        }
    const Bytes tail = noise(rng, 2100);
    table.insert(table.end(), tail.begin(), tail.end());
    inputs.push_back(table);
    return inputs;
}

struct SeedSettings {
    int order, memoryMB;
    bool e8, cutoff;
};

// Covers both ends of the order range, 2 and 256. Memory stays within 1 to 4 MB, the sizes the
// decompression target leaves unchanged, so a seed is decoded there with the memory size it was
// written with.
const SeedSettings seedSettings[] = {
    {2, 1, true, false}, {4, 2, false, true}, {16, 1, true, true}, {64, 3, true, false}, {256, 1, false, true},
};

// A file that cannot be opened leaves the stream failed, which makes the result false. An empty
// byte list still creates an empty file, as the empty command line below needs.
bool writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds <output folder>\n");
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path root = argv[1];
    // Folders that exist already are no error, so the program can run again over an earlier
    // output. Seeds of the same name are then overwritten.
    for (const char* target : {"fuzz_decompress", "fuzz_roundtrip", "fuzz_command_line", "fuzz_long_range_reader",
                               "fuzz_long_range_roundtrip", "fuzz_binary_data", "fuzz_v3_reader"})
        fs::create_directories(root / target);

    int written = 0;
    // Gathers write failures: &= still calls writeFile after an earlier failure, so the remaining
    // seeds are tried and the failure is reported once at the end. A failed compression ends the
    // program at once instead.
    bool ok = true;
    const std::vector<Bytes> inputs = sampleInputs();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        for (std::size_t k = 0; k < std::size(seedSettings); ++k) {
            // The tiny inputs under every setting, the others under one or two of them.
            if (i >= 3 && (i + k) % 3 != 0) continue;
            const SeedSettings& s = seedSettings[k];
            vask::ModelSettings settings;
            settings.order = s.order;
            settings.memoryMB = s.memoryMB;
            settings.e8Enabled = s.e8;
            settings.cutoffMode = s.cutoff;
            Bytes packed;
            if (vask::compressBuffer(inputs[i], settings, packed) != vask::Status::ok) {
                std::fprintf(stderr, "make_seeds: compressing sample %zu failed\n", i);
                return 1;
            }
            std::string name = "seed-" + std::to_string(i) + "-" + std::to_string(k);
            ok &= writeFile(root / "fuzz_decompress" / name, packed);
            // The inverse of how roundTripHolds reads its first three bytes: order 256 is stored
            // as 254 and read back as 2 + 254 % 255 = 256. Bits 2 and 3 of the second byte stay
            // clear, so the target does not stretch these samples.
            Bytes roundTrip = {static_cast<std::uint8_t>(s.order - 2),
                               static_cast<std::uint8_t>((s.e8 ? 1 : 0) | (s.cutoff ? 2 : 0)),
                               static_cast<std::uint8_t>(s.memoryMB - 1)};
            roundTrip.insert(roundTrip.end(), inputs[i].begin(), inputs[i].end());
            ok &= writeFile(root / "fuzz_roundtrip" / name, roundTrip);
            written += 2;
        }
    }

    // Multi-block files in both versions: blocks of 1000 bytes, so that the larger samples span
    // several.
    for (std::size_t i = 0; i < inputs.size(); i += 2) {
        for (bool independent : {false, true}) {
            vask::ModelSettings settings;
            settings.memoryMB = 1;
            settings.e8Enabled = i % 4 == 0;
            vask::ParallelSettings parallel{1, 1000};
            parallel.independentBlocks = independent;
            Bytes packed;
            vask::MemorySource source(inputs[i]);
            vask::VectorSink sink(packed);
            if (vask::compressBlocks(source, settings, parallel, sink) != vask::Status::ok) {
                std::fprintf(stderr, "make_seeds: compressing sample %zu into blocks failed\n", i);
                return 1;
            }
            const std::string name = (independent ? "blocks-" : "long-range-") + std::to_string(i);
            ok &= writeFile(root / "fuzz_decompress" / name, packed);
            ++written;
        }
    }

    // The long-range targets: their setting bytes, then the data (the round trip) or the frames
    // of a file written with the settings they choose (the reader), for samples repeated so that
    // their blocks hold matches.
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // With 11 samples the largest choices are 70 and 30, well within a byte. Sample 3 gets 21
        // and 9: blocks of 64 + 16 * 21 = 400 bytes and a window of 9 * 400 = 3600, enough to
        // reach the previous copy 3000 bytes back.
        const std::uint8_t blockChoice = static_cast<std::uint8_t>(i * 7), windowChoice = static_cast<std::uint8_t>(i * 3);
        Bytes repeated = inputs[i];
        for (int copy = 0; copy < 2; ++copy) repeated.insert(repeated.end(), inputs[i].begin(), inputs[i].end());
        // The third byte is the number of extra copies longRangeRoundTripHolds adds (modulo 16),
        // so sample 5 is stretched five times on top of the repeats made here.
        Bytes roundTrip = {blockChoice, windowChoice, static_cast<std::uint8_t>(i)};
        roundTrip.insert(roundTrip.end(), repeated.begin(), repeated.end());
        ok &= writeFile(root / "fuzz_long_range_roundtrip" / ("seed-" + std::to_string(i)), roundTrip);

        vask::ModelSettings settings;
        // Order, memory, block size and window must follow the formulas in longRangeReaderFile,
        // which builds a new header from the two setting bytes alone. Frames written with other
        // values would not belong to that header.
        settings.order = 4;
        settings.memoryMB = 1;
        vask::ParallelSettings parallel{1, 64 + 16 * std::uint32_t{blockChoice}};
        parallel.window = std::uint64_t{windowChoice} * parallel.blockSize;
        Bytes packed;
        vask::MemorySource source(repeated);
        vask::VectorSink sink(packed);
        if (vask::compressBlocks(source, settings, parallel, sink) != vask::Status::ok) {
            std::fprintf(stderr, "make_seeds: compressing sample %zu into long-range blocks failed\n", i);
            return 1;
        }
        // The reader's input: the two setting bytes in place of the 26-byte header.
        Bytes reader = {blockChoice, windowChoice};
        reader.insert(reader.end(), packed.begin() + 26, packed.end());
        ok &= writeFile(root / "fuzz_long_range_reader" / ("seed-" + std::to_string(i)), reader);
        written += 2;
    }

    // The binary-data target: a list with rep codes, each sample through the filter, and each
    // sample repeated through the match pass.
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // The value 300 comes back both directly and after a different one.
        const std::vector<vask::LongMatch> matches = {{2, 9, 300}, {0, 12, 300}, {5, 20, 1}, {1, 9, 300}, {0, 30, 77}};
        // The first byte selects the check in the binary-data target: 0 the match list, 1 the
        // filter and line-prefix checks, 2 the match pass. The list is appended behind it.
        Bytes list = {0};
        // Takes the first 0 to 5 matches: sample 3 gets three, sample 5 all five, and sample 6
        // starts again with an empty list.
        vask::appendRepMatchList(std::span(matches).first(i % (matches.size() + 1)), list);
        Bytes filter = {1}, pass = {2};
        filter.insert(filter.end(), inputs[i].begin(), inputs[i].end());
        for (int copy = 0; copy < 3; ++copy) pass.insert(pass.end(), inputs[i].begin(), inputs[i].end());
        // std::pair turns the prefixes into plain pointers, so the three pairs have one type
        // although the literals differ in length.
        for (const auto& [kind, seed] : {std::pair{"list-", &list}, std::pair{"filter-", &filter}, std::pair{"pass-", &pass}})
            ok &= writeFile(root / "fuzz_binary_data" / (kind + std::to_string(i)), *seed);
        written += 3;
    }

    // The version 3 reader: the two setting bytes, then the frames of each sample repeated,
    // written with the settings they choose.
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // The last sample gets the largest block size, 64 + 16 * 255 = 4144 bytes, so that its
        // first block holds the whole 3000-byte table and the start of the noise. The others stay
        // at 784 bytes or less.
        const std::uint8_t blockChoice = static_cast<std::uint8_t>(i + 1 == inputs.size() ? 255 : i * 5);
        const std::uint8_t windowChoice = static_cast<std::uint8_t>(1 + i);
        const std::uint32_t blockSize = 64 + 16 * std::uint32_t{blockChoice};
        // Must equal the header fuzz_v3_reader builds from the same two bytes, field by field: its
        // bytes go into each block's checksum here and into the rebuilding of each block there.
        const vask::BlockFileHeader file{blockSize, vask::ModelSettings{4, 1, true, false}, vask::binaryDataVersion,
                                         std::uint64_t{windowChoice} * blockSize};
        std::uint8_t headerBytes[vask::blockFileHeaderSize + vask::windowFieldSize];
        const std::span<const std::uint8_t> header(headerBytes, vask::writeBlockFileHeader(file, headerBytes));
        Bytes repeated = inputs[i];
        for (int copy = 0; copy < 2; ++copy) repeated.insert(repeated.end(), inputs[i].begin(), inputs[i].end());
        // One stage serves all blocks of a sample and must see them in file order, as the target
        // keeps one history across the frames it reads. The empty sample has no blocks, so its
        // seed is just the two setting bytes.
        vask::BinaryDataStage stage(file.window, blockSize);
        std::atomic<std::uint64_t> done{0};
        Bytes reader = {blockChoice, windowChoice};
        // Numbers start at 0 and rise by one per block, as in the target. Only the last block can
        // be short, and the target stops after a short one.
        for (std::size_t at = 0, number = 0; at < repeated.size(); at += blockSize, ++number) {
            const auto block = std::make_shared<const Bytes>(
                repeated.begin() + static_cast<long>(at),
                repeated.begin() + static_cast<long>(std::min<std::size_t>(at + blockSize, repeated.size())));
            Bytes list, literals, frame;
            vask::Statistics statistics;
            const bool filtered = stage.prepare(block, list, literals);
            if (vask::encodeBinaryFrame(list, literals, block->size(), filtered, file.settings, frame, statistics, done,
                                        [] { return false; }) != vask::Status::ok) {
                std::fprintf(stderr, "make_seeds: framing sample %zu as version 3 failed\n", i);
                return 1;
            }
            // The checksum is made from the original block, not from the literals, and must be
            // appended last: the target finds the next frame by adding head, stored length and
            // checksum size.
            vask::appendLongRangeChecksum(*block, number, header, frame);
            reader.insert(reader.end(), frame.begin(), frame.end());
        }
        ok &= writeFile(root / "fuzz_v3_reader" / ("seed-" + std::to_string(i)), reader);
        ++written;
    }

    // Each string is one argument list, split at its NUL bytes; the s suffix keeps them, where a
    // plain literal would end at the first. No NUL belongs at the end, as it would add an empty
    // argument. An argument beginning with an octal digit cannot directly follow \0, since the
    // digit would join the escape. Values such as /o1, /o257, /m0 and /m4001 lie just outside the
    // accepted ranges.
    const std::vector<std::string> commandLines = {
        "in.txt"s, "/d\0in.vsk"s, "/c\0/o8\0/m64\0in\0out"s, "-o2\0-m1\0/e\0/r\0/q\0src"s,
        "/o1\0x"s, "/o257\0x"s, "/m0\0x"s, "/m4001\0x"s, "/o 12\0x"s, "/o+16\0x"s, "/o-5\0x"s,
        "/o99999999999\0x"s, "/x\0x"s, "--\0/absolute/path"s, "-h"s, "--help"s, "/?"s, "--version"s,
        "/D\0/O16\0/M16\0name.with.dots.vsk"s, "/d\0dir/file"s, ""s, "/o\0x"s, "/k\0in.txt"s,
        "/d\0--keep-name\0dir/in.txt.vsk"s, "/d\0/k\0in.txt"s,
    };
    int index = 0;
    for (const std::string& line : commandLines) {
        ok &= writeFile(root / "fuzz_command_line" / ("seed-" + std::to_string(index++)), Bytes(line.begin(), line.end()));
        ++written;
    }
    if (!ok) {
        std::fprintf(stderr, "make_seeds: cannot write into %s\n", root.c_str());
        return 1;
    }
    // The count includes each file tried, and it is printed only when all the writes succeeded.
    std::printf("%d seeds written to %s\n", written, root.c_str());
    return 0;
}
