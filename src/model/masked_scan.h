// The sums over a masked context: after an escape, the entries whose symbols are not excluded yet
// count with their frequencies. Two scans give the very same sums: EntryScan goes entry by entry
// and runs anywhere; WideScan (x86-64 with AVX2) tests sixteen entries at a time against a
// 256-bit copy of the exclusions. The wide contexts of the lowest orders hold up to 256 entries,
// and on machine code most bytes reach them, so this is where the coding spends its time. The
// coding loops pick one scan per run (wideScanAvailable), never per byte.
#pragma once

#include <cstdint>

#include "memory/unit_allocator.h"
#include "model/model_records.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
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

    VASK_WIDE_TARGET WideScan(const std::uint8_t* mask, std::uint8_t stamp) {
        const __m256i s = _mm256_set1_epi8(static_cast<char>(stamp));
        std::uint64_t q[4];
        for (int k = 0; k < 4; ++k) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask + 64 * k));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask + 64 * k + 32));
            const std::uint32_t low = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, s)));
            const std::uint32_t high = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, s)));
            q[k] = low | std::uint64_t{high} << 32;
        }
        // Byte i of a table holds the exclusion bits of symbols 8i..8i+7 of its half.
        excludedLow_ = _mm256_broadcastsi128_si256(_mm_set_epi64x(static_cast<long long>(q[1]), static_cast<long long>(q[0])));
        excludedHigh_ = _mm256_broadcastsi128_si256(_mm_set_epi64x(static_cast<long long>(q[3]), static_cast<long long>(q[2])));
    }

    VASK_WIDE_TARGET SymbolScan findSymbol(SymbolEntry* entries, int count, std::uint8_t symbol) const {
        const __m256i wanted = _mm256_set1_epi8(static_cast<char>(symbol));
        __m256i sum = _mm256_setzero_si256();
        const std::uint8_t* p = reinterpret_cast<const std::uint8_t*>(entries);
        int left = count;
        for (;; p += 6 * blockEntries, left -= blockEntries) {
            const __m256i pairs = loadBlock(p, left);
            std::uint32_t match = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(pairs, wanted)));
            match &= 0x55555555u & validBits(left);
            const __m256i fresh = freshFreqs(pairs);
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
                    sum = _mm256_add_epi16(sum, freshFreqs(loadBlock(p, left)));
                return {coded, upTo, horizontalSum(sum)};
            }
            sum = _mm256_add_epi16(sum, fresh);
            if (left <= blockEntries) return {nullptr, 0, horizontalSum(sum)};
        }
    }

    // Keeps each block's counting frequencies for findTarget.
    VASK_WIDE_TARGET std::uint32_t sumFresh(const SymbolEntry* entries, int count) {
        __m256i sum = _mm256_setzero_si256();
        const std::uint8_t* p = reinterpret_cast<const std::uint8_t*>(entries);
        __m256i* kept = kept_;
        for (int left = count; left > 0; p += 6 * blockEntries, left -= blockEntries, ++kept) {
            const __m256i fresh = freshFreqs(loadBlock(p, left));
            _mm256_store_si256(kept, fresh);
            sum = _mm256_add_epi16(sum, fresh);
        }
        return horizontalSum(sum);
    }

    // Block by block: running sums within the block, then the first lane that passes the target.
    VASK_WIDE_TARGET TargetScan findTarget(SymbolEntry* entries, std::uint32_t target) const {
        std::uint32_t before = 0;
        for (int block = 0;; ++block) {
            __m256i run = kept_[block];
            run = _mm256_add_epi16(run, _mm256_slli_si256(run, 2));
            run = _mm256_add_epi16(run, _mm256_slli_si256(run, 4));
            run = _mm256_add_epi16(run, _mm256_slli_si256(run, 8));
            const __m256i lowHalfLast = _mm256_shuffle_epi8(_mm256_permute2x128_si256(run, run, 0x08),
                                                            _mm256_set1_epi16(0x0F0E));
            run = _mm256_add_epi16(run, lowHalfLast);
            // Runs and target stay below 65536: unsigned "run > rest" as max(run, rest + 1) == run.
            const __m256i passing = _mm256_set1_epi16(static_cast<short>(target - before + 1));
            const std::uint32_t over = static_cast<std::uint32_t>(
                _mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_max_epu16(run, passing), run)));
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

private:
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

    // The frequency of each lane whose symbol is not excluded, else zero.
    VASK_WIDE_TARGET __m256i freshFreqs(__m256i pairs) const {
        // Table byte (symbol >> 3) & 15 from the half that symbol bit 7 chooses.
        const __m256i row = _mm256_and_si256(_mm256_srli_epi16(pairs, 3), _mm256_set1_epi8(0x0F));
        const __m256i bits = _mm256_blendv_epi8(_mm256_shuffle_epi8(excludedLow_, row),
                                                _mm256_shuffle_epi8(excludedHigh_, row), pairs);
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

    // Lanes hold at most 16 x 255, so the signed pair sums cannot overflow.
    VASK_WIDE_TARGET static std::uint32_t horizontalSum(__m256i lanes) {
        __m256i pairs = _mm256_madd_epi16(lanes, _mm256_set1_epi16(1));
        __m128i v = _mm_add_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
        return static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
    }

    __m256i excludedLow_;
    __m256i excludedHigh_;
    __m256i kept_[256 / blockEntries];
};

#else

inline bool wideScanAvailable() { return false; }

#endif

}  // namespace vask
