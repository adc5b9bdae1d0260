// Deterministic sample data (text-like, code-like, runs, random, every byte value, mixtures)
// for the tests, the benchmark and the development tools. The generators use their own
// xorshift generator and integer arithmetic only, so every platform and standard library makes
// the same bytes; pinned sizes and hashes depend on that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>


namespace vask::samples {

using Bytes = std::vector<std::uint8_t>;

class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
    std::uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Dull;
    }
    // 0..n-1, n >= 1.
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(((next() >> 32) * n) >> 32); }
    // Small values far more often than large ones, as word and pattern choices are in real data.
    std::uint32_t skewed(std::uint32_t n) { return below(below(n) + 1); }

private:
    std::uint64_t state_;
};

inline std::string madeUpWord(Random& rng) {
    static const char* const syllables[] = {"ka", "ro", "the", "ment", "in", "al", "se", "tor", "un", "de",
                                            "ver", "sa", "li", "on", "es", "ti", "pro", "ca", "ne", "ble"};
    std::string w;
    for (std::uint32_t n = 1 + rng.below(4); n > 0; --n) w += syllables[rng.below(20)];
    return w;
}

// Words from a made-up vocabulary with a skewed choice, punctuation and line breaks.
inline Bytes textLike(std::size_t size, std::uint64_t seed) {
    Random rng(seed);
    std::vector<std::string> words(600);
    for (std::string& w : words) w = madeUpWord(rng);
    Bytes out;
    out.reserve(size + 64);
    bool capital = true;
    while (out.size() < size) {
        std::string w = words[rng.skewed(600)];
        if (capital) w[0] = static_cast<char>(w[0] - 'a' + 'A');
        out.insert(out.end(), w.begin(), w.end());
        std::uint32_t r = rng.below(100);
        capital = r < 8;
        out.push_back(r < 6 ? '.' : r < 8 ? '\n' : r < 14 ? ',' : ' ');
        if (r < 8) out.push_back(r < 6 ? ' ' : '\n');
    }
    out.resize(size);
    return out;
}

// Executable-like data: functions stamped from a set of instruction templates with varied
// registers and immediates, E8/E9 calls and jumps to a fixed set of targets (their relative
// displacements change with the position, as in real code), zero padding of varied length,
// tables of small numbers and of pointers, and strings.
inline Bytes codeLike(std::size_t size, std::uint64_t seed) {
    Random rng(seed);
    std::vector<Bytes> templates(200);
    for (Bytes& t : templates)
        for (std::uint32_t n = 4 + rng.below(30); n > 0; --n)
            t.push_back(static_cast<std::uint8_t>(rng.below(3) == 0 ? rng.below(256) : 0x40 + rng.below(64)));
    std::vector<std::uint32_t> targets(1000);
    for (std::uint32_t& t : targets) t = 0x1000 + rng.below(static_cast<std::uint32_t>(size) + 0x1000);
    Bytes out;
    out.reserve(size + 1024);
    auto put32 = [&out](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    while (out.size() < size) {
        std::uint32_t kind = rng.below(100);
        if (kind < 75) {
            // A function: prologue, template bodies with fresh immediates and calls, epilogue.
            const std::uint8_t prologue[] = {0x55, 0x48, 0x89, 0xE5, 0x48, 0x83, 0xEC};
            out.insert(out.end(), prologue, prologue + sizeof prologue);
            out.push_back(static_cast<std::uint8_t>(8 * (1 + rng.below(8))));
            for (std::uint32_t n = 1 + rng.below(8); n > 0; --n) {
                const Bytes& t = templates[rng.skewed(200)];
                std::size_t start = out.size();
                out.insert(out.end(), t.begin(), t.end());
                for (std::uint32_t m = rng.below(3); m > 0; --m)
                    out[start + rng.below(static_cast<std::uint32_t>(t.size()))] = static_cast<std::uint8_t>(rng.below(256));
                std::uint32_t call = rng.below(10);
                if (call < 7) {
                    out.push_back(call < 6 ? 0xE8 : 0xE9);
                    std::uint32_t here = static_cast<std::uint32_t>(out.size()) + 4;
                    put32(targets[rng.skewed(1000)] - here);
                }
            }
            const std::uint8_t epilogue[] = {0xC9, 0xC3};
            out.insert(out.end(), epilogue, epilogue + sizeof epilogue);
            while (out.size() % 16 != 0) out.push_back(rng.below(2) ? 0x90 : 0xCC);
        } else if (kind < 82) {
            out.insert(out.end(), 8 + rng.below(120), 0);
        } else if (kind < 88) {
            for (std::uint32_t n = 4 + rng.below(40); n > 0; --n) put32(rng.skewed(300));
        } else if (kind < 94) {
            std::uint32_t first = 0x400000 + 16 * rng.below(0x10000);
            for (std::uint32_t n = 4 + rng.below(28); n > 0; --n) put32(first + 16 * rng.skewed(64));
        } else {
            for (std::uint32_t n = 1 + rng.below(5); n > 0; --n) {
                std::string w = madeUpWord(rng);
                out.insert(out.end(), w.begin(), w.end());
                out.push_back(rng.below(3) == 0 ? ' ' : 0);
            }
            out.push_back(0);
        }
    }
    out.resize(size);
    return out;
}

// Two byte values, the second one in `rareOneIn` on average: deep contexts that each see
// the same two symbols.
inline Bytes twoValues(std::size_t size, std::uint64_t seed, std::uint32_t rareOneIn = 2) {
    Random rng(seed);
    Bytes out(size);
    for (std::uint8_t& b : out) b = rng.below(rareOneIn) == 0 ? 0x28 : 0x00;
    return out;
}

// Runs of one byte, from a single byte to thousands, with short noisy stretches between.
inline Bytes longRuns(std::size_t size, std::uint64_t seed) {
    Random rng(seed);
    Bytes out;
    out.reserve(size + 5000);
    while (out.size() < size) {
        std::uint8_t b = static_cast<std::uint8_t>(rng.below(8) == 0 ? rng.below(256) : rng.below(4));
        out.insert(out.end(), 1 + (rng.below(4) == 0 ? rng.below(5000) : rng.below(40)), b);
        for (std::uint32_t n = rng.below(6); n > 0; --n) out.push_back(static_cast<std::uint8_t>(rng.below(256)));
    }
    out.resize(size);
    return out;
}

inline Bytes randomBytes(std::size_t size, std::uint64_t seed) {
    Random rng(seed);
    Bytes out(size);
    for (std::uint8_t& b : out) b = static_cast<std::uint8_t>(rng.next() >> 56);
    return out;
}

// Every byte value in rounds: ascending, descending, then shuffled rounds.
inline Bytes allByteValues(std::size_t size, std::uint64_t seed) {
    Random rng(seed);
    Bytes out;
    out.reserve(size + 256);
    for (int round = 0; out.size() < size; ++round) {
        std::uint8_t values[256];
        for (int i = 0; i < 256; ++i) values[i] = static_cast<std::uint8_t>(round == 1 ? 255 - i : i);
        if (round > 1)
            for (int i = 255; i > 0; --i) std::swap(values[i], values[rng.below(static_cast<std::uint32_t>(i) + 1)]);
        out.insert(out.end(), values, values + 256);
    }
    out.resize(size);
    return out;
}

// 64 KiB blocks of text, code, runs and random data in a seeded order.
inline Bytes mixed(std::size_t size, std::uint64_t seed) {
    Random rng(seed);
    Bytes out;
    out.reserve(size + 65536);
    for (std::uint64_t block = 0; out.size() < size; ++block) {
        std::uint32_t kind = rng.below(10);
        std::uint64_t s = seed * 1000 + block;
        Bytes b = kind < 4 ? textLike(65536, s) : kind < 8 ? codeLike(65536, s) : kind < 9 ? longRuns(65536, s) : randomBytes(65536, s);
        out.insert(out.end(), b.begin(), b.end());
    }
    out.resize(size);
    return out;
}

enum class Kind { text, code, runs, random, allBytes, mixed };

inline Bytes generate(Kind kind, std::size_t size, std::uint64_t seed) {
    switch (kind) {
        case Kind::text: return textLike(size, seed);
        case Kind::code: return codeLike(size, seed);
        case Kind::runs: return longRuns(size, seed);
        case Kind::random: return randomBytes(size, seed);
        case Kind::allBytes: return allByteValues(size, seed);
        case Kind::mixed: return mixed(size, seed);
    }
    return {};
}

inline const char* kindName(Kind kind) {
    static const char* const names[] = {"text", "code", "runs", "random", "allBytes", "mixed"};
    return names[static_cast<int>(kind)];
}

// FNV-1a 64 of a buffer: a compact fingerprint of compressed bytes.
inline std::uint64_t fnv1a64(const Bytes& data) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (std::uint8_t b : data) h = (h ^ b) * 0x100000001B3ull;
    return h;
}


}  // namespace vask::samples
