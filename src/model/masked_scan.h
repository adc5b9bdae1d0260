// The passes over a context's entries that the coding repeats most: the sums over a masked
// context (after an escape, the entries whose symbols are not excluded yet count with their
// frequencies), the search of the first context tried, the update's search for a symbol, and
// rescaling's halving. Two scans give the very same results: EntryScan goes entry by entry and
// runs anywhere; WideScan (x86-64 with AVX2) takes sixteen entries at a time, testing them
// against a 256-bit copy of the exclusions. The wide contexts of the lowest orders hold up to
// 256 entries, and on machine code most bytes reach them, so this is where the coding spent its
// time. The coding loops pick one scan per run (wideScanAvailable), never per byte; a build
// with VASK_PORTABLE_SCAN defined has EntryScan alone, as on other machines.
#pragma once

#include <cstdint>

#include "memory/unit_allocator.h"
#include "model/model_records.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(VASK_PORTABLE_SCAN)
#include <immintrin.h>
#define VASK_WIDE_SCAN 1
#define VASK_WIDE_TARGET __attribute__((target("avx2,bmi")))
#endif

namespace vask {

// The encoder's outcome: the entry holding the symbol (null when the context escapes), the sum
// of the counting frequencies up to and including it, and the sum over all entries.
struct SymbolScan {
    SymbolEntry* coded;
    std::uint32_t upTo;
    std::uint32_t sum;
};

// The decoder's outcome: the entry whose slot holds the target, its frequency and the sum up to
// and including it.
struct TargetScan {
    SymbolEntry* coded;
    std::uint32_t freq;
    std::uint32_t upTo;
};

// The first context tried is searched without a mask, from its second entry on (the caller
// has tested the first): the entry found, or -1, and the sum of the frequencies before it (all
// of them when the symbol or the target is not there).
struct FirstScan {
    int index;
    std::uint32_t below;
};

// Rescaling's first pass over a context's entries: each frequency halved in place (rounded up
// when `adder` is 1), with the sums before and after and whether a symbol of 64 or more kept a
// frequency above zero.
struct Halving {
    std::uint32_t before;
    std::uint32_t after;
    bool highSymbols;
};

// The exclusion test: a symbol is excluded when its mask byte holds the current stamp.
class EntryScan {
public:
    EntryScan(const std::uint8_t* mask, std::uint8_t stamp) : mask_(mask), stamp_(stamp) {}

    // The byte is never excluded where it is found (it would have been coded where it was
    // excluded), so the scan needs no mask test to recognise it, and after it no symbol test.
    SymbolScan findSymbol(SymbolEntry* entries, int count, std::uint8_t symbol) const {
        SymbolEntry* const end = entries + count;
        std::uint32_t sum = 0, upTo = 0;
        SymbolEntry* coded = nullptr;
        SymbolEntry* e = entries;
        for (; e != end && e->symbol != symbol; ++e) sum += freqIfFresh(e);
        if (e != end) {
            coded = e++;
            upTo = sum += coded->freq;
        }
#pragma GCC unroll 4
        for (; e != end; ++e) sum += freqIfFresh(e);
        return {coded, upTo, sum};
    }

    std::uint32_t sumFresh(const SymbolEntry* entries, int count) {
        std::uint32_t sum = 0;
#pragma GCC unroll 4
        for (const SymbolEntry* e = entries; e != entries + count; ++e) sum += freqIfFresh(e);
        return sum;
    }

    // Target below the sum of the last sumFresh over the same entries.
    TargetScan findTarget(SymbolEntry* entries, std::uint32_t target) const {
        std::uint32_t upTo = 0, f = 0;
        SymbolEntry* coded = entries;
        for (;; ++coded) {
            f = freqIfFresh(coded);
            upTo += f;
            if (upTo > target) break;
        }
        return {coded, f, upTo};
    }

    // The entry of a symbol the context is known to hold. Four entries a round: the searches
    // are long in wide contexts.
    static SymbolEntry* findEntry(SymbolEntry* entries, std::uint8_t symbol) {
        for (SymbolEntry* e = entries;; e += 4) {
            if (e[0].symbol == symbol) return e;
            if (e[1].symbol == symbol) return e + 1;
            if (e[2].symbol == symbol) return e + 2;
            if (e[3].symbol == symbol) return e + 3;
        }
    }

    static Halving halveFrequencies(SymbolEntry* entries, int count, int adder) {
        std::uint32_t before = 0, after = 0;
        bool high = false;
        for (SymbolEntry* e = entries; e != entries + count; ++e) {
            before += e->freq;
            const std::uint8_t halved = static_cast<std::uint8_t>((e->freq + adder) >> 1);
            e->freq = halved;
            after += halved;
            high |= halved != 0 && e->symbol >= highSymbolStart;
        }
        return {before, after, high};
    }

    static FirstScan findUnmasked(const SymbolEntry* entries, int count, std::uint8_t symbol) {
        std::uint32_t cum = entries[0].freq;
        for (int i = 1; i < count; ++i) {
            if (entries[i].symbol == symbol) return {i, cum};
            cum += entries[i].freq;
        }
        return {-1, cum};
    }

    // Target at or above the first entry's frequency.
    static FirstScan findUnmaskedTarget(const SymbolEntry* entries, int count, std::uint32_t target) {
        std::uint32_t cum = entries[0].freq;
        for (int i = 1; i < count; ++i) {
            std::uint32_t f = entries[i].freq;
            if (target < cum + f) return {i, cum};
            cum += f;
        }
        return {-1, cum};
    }

private:
    // The stamp is kept as a value, or it would be read again after every byte store.
    std::uint32_t freqIfFresh(const SymbolEntry* e) const { return zeroIfEqual(mask_[e->symbol], stamp_, e->freq); }

    const std::uint8_t* mask_;
    std::uint32_t stamp_;
};

#ifdef VASK_WIDE_SCAN

// True when this machine runs WideScan; asked once per run.
inline bool wideScanAvailable() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi"); }

// Sixteen entries (96 bytes) make a block: each 128-bit half gathers eight (symbol, frequency)
// pairs into 16-bit lanes. A block may read up to 90 bytes past a context's last entry (the
// arena keeps that much mapped behind its end); lanes past the last entry are cleared before
// they count. Frequencies are summed in 16-bit lanes: at most 16 blocks of 255 each per lane.
class WideScan {
public:
    static constexpr int blockEntries = 16;
    static_assert(6 * blockEntries <= arenaReadSlack, "a block read past the last entry stays in the arena's slack");

    // Below this many entries the decoder's scans go entry by entry: making the 256-bit copy
    // costs more there (the encoder, measured, gains nothing from the same choice).
    static constexpr int smallMaskedContext = 8;

    WideScan(const std::uint8_t* mask, std::uint8_t stamp) : mask_(mask), stamp_(stamp) {}

    VASK_WIDE_TARGET SymbolScan findSymbol(SymbolEntry* entries, int count, std::uint8_t symbol) const {
        const Exclusions excluded = exclusions();
        const __m256i wanted = _mm256_set1_epi8(static_cast<char>(symbol));
        __m256i sum = _mm256_setzero_si256();
        const std::uint8_t* p = reinterpret_cast<const std::uint8_t*>(entries);
        int left = count;
        for (;; p += 6 * blockEntries, left -= blockEntries) {
            const __m256i pairs = loadBlock(p, left);
            std::uint32_t match = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(pairs, wanted)));
            match &= 0x55555555u & validBits(left);
            const __m256i fresh = freshFreqs(pairs, excluded);
            if (match != 0) {
                const int lane = static_cast<int>(_tzcnt_u32(match)) >> 1;
                const __m256i at = _mm256_set1_epi16(static_cast<short>(lane));
                const __m256i lanes = laneIndex();
                const __m256i before = _mm256_and_si256(fresh, _mm256_cmpgt_epi16(at, lanes));
                // The coded entry counts whatever the mask says, as the entry scan counts it.
                const __m256i codedOnly = _mm256_and_si256(_mm256_srli_epi16(pairs, 8), _mm256_cmpeq_epi16(at, lanes));
                SymbolEntry* coded = reinterpret_cast<SymbolEntry*>(const_cast<std::uint8_t*>(p)) + lane;
                const std::uint32_t upTo = horizontalSum(_mm256_add_epi16(sum, before)) + coded->freq;
                const __m256i after = _mm256_and_si256(fresh, _mm256_cmpgt_epi16(lanes, at));
                sum = _mm256_add_epi16(_mm256_add_epi16(sum, before), _mm256_add_epi16(codedOnly, after));
                for (p += 6 * blockEntries, left -= blockEntries; left > 0; p += 6 * blockEntries, left -= blockEntries)
                    sum = _mm256_add_epi16(sum, freshFreqs(loadBlock(p, left), excluded));
                return {coded, upTo, horizontalSum(sum)};
            }
            sum = _mm256_add_epi16(sum, fresh);
            if (left <= blockEntries) return {nullptr, 0, horizontalSum(sum)};
        }
    }

    // Keeps each block's counting frequencies for findTarget.
    VASK_WIDE_TARGET std::uint32_t sumFresh(const SymbolEntry* entries, int count) {
        entryByEntry_ = count < smallMaskedContext;
        if (entryByEntry_) return EntryScan(mask_, stamp_).sumFresh(entries, count);
        const Exclusions excluded = exclusions();
        __m256i sum = _mm256_setzero_si256();
        const std::uint8_t* p = reinterpret_cast<const std::uint8_t*>(entries);
        __m256i* kept = kept_;
        for (int left = count; left > 0; p += 6 * blockEntries, left -= blockEntries, ++kept) {
            const __m256i fresh = freshFreqs(loadBlock(p, left), excluded);
            _mm256_store_si256(kept, fresh);
            sum = _mm256_add_epi16(sum, fresh);
        }
        return horizontalSum(sum);
    }

    // Block by block: running sums within the block, then the first lane that passes the target.
    VASK_WIDE_TARGET TargetScan findTarget(SymbolEntry* entries, std::uint32_t target) const {
        if (entryByEntry_) return EntryScan(mask_, stamp_).findTarget(entries, target);
        std::uint32_t before = 0;
        for (int block = 0;; ++block) {
            const __m256i run = runningSums(kept_[block]);
            const std::uint32_t over = lanesAbove(run, target - before);
            alignas(32) std::uint16_t runs[blockEntries];
            _mm256_store_si256(reinterpret_cast<__m256i*>(runs), run);
            if (over != 0) {
                const int lane = static_cast<int>(_tzcnt_u32(over)) >> 1;
                const std::uint16_t* freqs = reinterpret_cast<const std::uint16_t*>(&kept_[block]);
                return {entries + blockEntries * block + lane, freqs[lane], before + runs[lane]};
            }
            before += runs[blockEntries - 1];
        }
    }

    // On the entries' bytes where they lie, 32 at a time: every entry's two bytes share a
    // 128-bit half, so the symbol's verdict moves one byte up onto its frequency. A block's
    // bytes past the last entry are written back as they were read.
    VASK_WIDE_TARGET static Halving halveFrequencies(SymbolEntry* entries, int count, int adder) {
        // Entry number of each frequency byte of a block, 127 elsewhere.
        alignas(32) static constexpr std::int8_t freqOwner[96] = {
            127, 0,  127, 127, 127, 127, 127, 1,  127, 127, 127, 127, 127, 2,  127, 127, 127, 127, 127, 3,
            127, 127, 127, 127, 127, 4,  127, 127, 127, 127, 127, 5,  127, 127, 127, 127, 127, 6,  127, 127,
            127, 127, 127, 7,  127, 127, 127, 127, 127, 8,  127, 127, 127, 127, 127, 9,  127, 127, 127, 127,
            127, 10, 127, 127, 127, 127, 127, 11, 127, 127, 127, 127, 127, 12, 127, 127, 127, 127, 127, 13,
            127, 127, 127, 127, 127, 14, 127, 127, 127, 127, 127, 15, 127, 127, 127, 127};
        const __m256i zero = _mm256_setzero_si256();
        __m256i before = zero, after = zero, high = zero;
        std::uint8_t* p = reinterpret_cast<std::uint8_t*>(entries);
        for (int left = count; left > 0; p += 6 * blockEntries, left -= blockEntries) {
            const __m256i valid = _mm256_set1_epi8(static_cast<char>(left < blockEntries ? left : blockEntries));
            for (int c = 0; c < 3; ++c) {
                __m256i* at = reinterpret_cast<__m256i*>(p + 32 * c);
                const __m256i bytes = _mm256_loadu_si256(at);
                const __m256i freqs = _mm256_cmpgt_epi8(valid, _mm256_load_si256(reinterpret_cast<const __m256i*>(freqOwner + 32 * c)));
                const __m256i halved = adder != 0 ? _mm256_avg_epu8(bytes, zero)
                                                  : _mm256_and_si256(_mm256_srli_epi16(bytes, 1), _mm256_set1_epi8(0x7F));
                _mm256_storeu_si256(at, _mm256_blendv_epi8(bytes, halved, freqs));
                before = _mm256_add_epi64(before, _mm256_sad_epu8(_mm256_and_si256(bytes, freqs), zero));
                after = _mm256_add_epi64(after, _mm256_sad_epu8(_mm256_and_si256(halved, freqs), zero));
                // A symbol of 64 or more has a bit of 0xC0; its verdict lands on its frequency byte.
                static_assert(highSymbolStart == 0x40, "the high symbols are those with a bit of 0xC0");
                const __m256i highSymbol = _mm256_slli_si256(_mm256_and_si256(bytes, _mm256_set1_epi8(static_cast<char>(0xC0))), 1);
                const __m256i kept = _mm256_andnot_si256(_mm256_cmpeq_epi8(halved, zero), freqs);
                high = _mm256_or_si256(high, _mm256_and_si256(highSymbol, kept));
            }
        }
        return {sum64(before), sum64(after), _mm256_testz_si256(high, high) == 0};
    }

    // Small first contexts are quicker entry by entry.
    static constexpr int smallFirstContext = 8;

    // The most frequent symbols come first, so the first few entries are tried one by one, here
    // where the caller can expand it.
    static SymbolEntry* findEntry(SymbolEntry* entries, std::uint8_t symbol) {
        for (int i = 0; i < 4; ++i)
            if (entries[i].symbol == symbol) return entries + i;
        return findLaterEntry(entries + 4, symbol);
    }

    // The symbol bytes of a block are compared where they lie: every sixth byte of 96.
    VASK_WIDE_TARGET static SymbolEntry* findLaterEntry(SymbolEntry* entries, std::uint8_t symbol) {
        const __m256i wanted = _mm256_set1_epi8(static_cast<char>(symbol));
        std::uint8_t* p = reinterpret_cast<std::uint8_t*>(entries);
        for (;; p += 6 * blockEntries) {
            const std::uint32_t first = static_cast<std::uint32_t>(_mm256_movemask_epi8(
                _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), wanted)));
            const std::uint32_t second = static_cast<std::uint32_t>(_mm256_movemask_epi8(
                _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), wanted)));
            const std::uint64_t both = (first & 0x41041041u) | std::uint64_t{second & 0x10410410u} << 32;
            if (both != 0) return reinterpret_cast<SymbolEntry*>(p + _tzcnt_u64(both));
            const std::uint32_t third = static_cast<std::uint32_t>(_mm256_movemask_epi8(
                _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64)), wanted)));
            if ((third & 0x04104104u) != 0) return reinterpret_cast<SymbolEntry*>(p + 64 + _tzcnt_u32(third & 0x04104104u));
        }
    }

    VASK_WIDE_TARGET static FirstScan findUnmasked(const SymbolEntry* entries, int count, std::uint8_t symbol) {
        if (count <= smallFirstContext) return EntryScan::findUnmasked(entries, count, symbol);
        const __m256i wanted = _mm256_set1_epi8(static_cast<char>(symbol));
        __m256i sum = _mm256_setzero_si256();
        const std::uint8_t* p = reinterpret_cast<const std::uint8_t*>(entries);
        for (int left = count, block = 0;; p += 6 * blockEntries, left -= blockEntries, ++block) {
            const __m256i pairs = loadBlock(p, left);
            std::uint32_t match = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(pairs, wanted)));
            match &= 0x55555555u & validBits(left);
            const __m256i freqs = _mm256_srli_epi16(pairs, 8);
            if (match != 0) {
                const int lane = static_cast<int>(_tzcnt_u32(match)) >> 1;
                const __m256i before = _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<short>(lane)), laneIndex());
                sum = _mm256_add_epi16(sum, _mm256_and_si256(freqs, before));
                return {blockEntries * block + lane, horizontalSum(sum)};
            }
            sum = _mm256_add_epi16(sum, freqs);
            if (left <= blockEntries) return {-1, horizontalSum(sum)};
        }
    }

    VASK_WIDE_TARGET static FirstScan findUnmaskedTarget(const SymbolEntry* entries, int count, std::uint32_t target) {
        if (count <= smallFirstContext) return EntryScan::findUnmaskedTarget(entries, count, target);
        std::uint32_t before = 0;
        const std::uint8_t* p = reinterpret_cast<const std::uint8_t*>(entries);
        for (int left = count, block = 0;; p += 6 * blockEntries, left -= blockEntries, ++block) {
            const __m256i run = runningSums(_mm256_srli_epi16(loadBlock(p, left), 8));
            alignas(32) std::uint16_t runs[blockEntries];
            _mm256_store_si256(reinterpret_cast<__m256i*>(runs), run);
            const std::uint32_t over = lanesAbove(run, target - before);
            if (over != 0) {
                const int lane = static_cast<int>(_tzcnt_u32(over)) >> 1;
                // Lane 0 of the first block never passes: the caller tested that entry.
                return {blockEntries * block + lane, before + runs[lane] - entries[blockEntries * block + lane].freq};
            }
            before += runs[blockEntries - 1];
            if (left <= blockEntries) return {-1, before};
        }
    }

private:
    // Running sums of a block's 16-bit lanes, in lane order across both halves.
    VASK_WIDE_TARGET static __m256i runningSums(__m256i run) {
        run = _mm256_add_epi16(run, _mm256_slli_si256(run, 2));
        run = _mm256_add_epi16(run, _mm256_slli_si256(run, 4));
        run = _mm256_add_epi16(run, _mm256_slli_si256(run, 8));
        const __m256i lowHalfLast = _mm256_shuffle_epi8(_mm256_permute2x128_si256(run, run, 0x08),
                                                        _mm256_set1_epi16(0x0F0E));
        return _mm256_add_epi16(run, lowHalfLast);
    }

    // Movemask bits of the lanes whose running sum passes `rest` (below 65535, as the runs are).
    // Unsigned "run > rest" as max(run, rest + 1) == run.
    VASK_WIDE_TARGET static std::uint32_t lanesAbove(__m256i run, std::uint32_t rest) {
        const __m256i passing = _mm256_set1_epi16(static_cast<short>(rest + 1));
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_max_epu16(run, passing), run)));
    }

    // The pairs of the block at p in 16-bit lanes (symbol low, frequency high); lanes from
    // `left` on are zero.
    VASK_WIDE_TARGET static __m256i loadBlock(const std::uint8_t* p, int left) {
        const __m256i first = load2(p, p + 48);
        const __m256i second = load2(p + 16, p + 64);
        const __m256i third = load2(p + 32, p + 80);
        const __m256i pick0 = _mm256_setr_epi8(0, 1, 6, 7, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                               0, 1, 6, 7, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
        const __m256i pick1 = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 3, 8, 9, 14, 15, -1, -1, -1, -1,
                                               -1, -1, -1, -1, -1, -1, 2, 3, 8, 9, 14, 15, -1, -1, -1, -1);
        const __m256i pick2 = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 4, 5, 10, 11,
                                               -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 4, 5, 10, 11);
        __m256i pairs = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(first, pick0), _mm256_shuffle_epi8(second, pick1)),
                                        _mm256_shuffle_epi8(third, pick2));
        if (left < blockEntries)
            pairs = _mm256_and_si256(pairs, _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<short>(left)), laneIndex()));
        return pairs;
    }

    // The exclusions as two lookup tables, in both 128-bit halves: byte i of a table holds the
    // bits of symbols 8i..8i+7 of its half of the byte values.
    struct Exclusions {
        __m256i low;
        __m256i high;
    };

    VASK_WIDE_TARGET Exclusions exclusions() const {
        const __m256i s = _mm256_set1_epi8(static_cast<char>(stamp_));
        alignas(32) std::int32_t bits[8];
        for (int k = 0; k < 8; ++k)
            bits[k] = _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask_ + 32 * k)), s));
        return {_mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(bits))),
                _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(bits + 4)))};
    }

    // The frequency of each lane whose symbol is not excluded, else zero.
    VASK_WIDE_TARGET static __m256i freshFreqs(__m256i pairs, const Exclusions& excluded) {
        // Table byte (symbol >> 3) & 15 from the half that symbol bit 7 chooses.
        const __m256i row = _mm256_and_si256(_mm256_srli_epi16(pairs, 3), _mm256_set1_epi8(0x0F));
        const __m256i bits = _mm256_blendv_epi8(_mm256_shuffle_epi8(excluded.low, row),
                                                _mm256_shuffle_epi8(excluded.high, row), pairs);
        // 1 << (symbol & 7); only the low byte of each lane means anything from here on, and the
        // frequency moved down to it meets that byte's verdict.
        const __m256i bitOf = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0,
                                               1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0);
        const __m256i bit = _mm256_shuffle_epi8(bitOf, _mm256_and_si256(pairs, _mm256_set1_epi8(7)));
        const __m256i fresh = _mm256_cmpeq_epi8(_mm256_and_si256(bits, bit), _mm256_setzero_si256());
        return _mm256_and_si256(_mm256_srli_epi16(pairs, 8), fresh);
    }

    VASK_WIDE_TARGET static __m256i load2(const std::uint8_t* low, const std::uint8_t* high) {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
    }

    VASK_WIDE_TARGET static __m256i laneIndex() {
        return _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    }

    // The even movemask bits of lanes below `left`.
    static std::uint32_t validBits(int left) {
        return left >= blockEntries ? ~0u : (std::uint32_t{1} << (2 * left)) - 1;
    }

    VASK_WIDE_TARGET static std::uint32_t sum64(__m256i lanes) {
        const __m128i v = _mm_add_epi64(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
        return static_cast<std::uint32_t>(_mm_cvtsi128_si64(_mm_add_epi64(v, _mm_unpackhi_epi64(v, v))));
    }

    // Lanes hold at most 16 x 255, so the signed pair sums cannot overflow.
    VASK_WIDE_TARGET static std::uint32_t horizontalSum(__m256i lanes) {
        __m256i pairs = _mm256_madd_epi16(lanes, _mm256_set1_epi16(1));
        __m128i v = _mm_add_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
        return static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
    }

    const std::uint8_t* mask_;
    std::uint8_t stamp_;
    bool entryByEntry_ = false;
    __m256i kept_[256 / blockEntries];
};

#else

inline bool wideScanAvailable() { return false; }

#endif

}  // namespace vask
