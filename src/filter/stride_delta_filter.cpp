// The stride transform both ways, its stored regions, and the encoder's planner. The planner
// costs stretches of the bytes with small fixed-point estimates, as they are and as differences
// at each candidate stride or from a near-copy, keeps a stride only where it is clearly cheaper
// (the model codes tables far better as differences, text and code worse), and stores what
// looks random.
#include "filter/stride_delta_filter.h"

#include <algorithm>
#include <array>
#include <optional>

namespace vask {

bool validStrideRegions(std::span<const StrideRegion> regions, std::size_t size) {
    std::uint64_t free = 0;  // the first byte no region before holds
    for (const StrideRegion& region : regions) {
        if (region.length == 0 || region.start < free || region.start < region.stride) return false;
        free = std::uint64_t{region.start} + region.length;
        if (free > size) return false;
    }
    return true;
}

std::uint64_t storedLength(std::span<const StrideRegion> regions) {
    std::uint64_t length = 0;
    for (const StrideRegion& region : regions)
        if (region.stride == 0) length += region.length;
    return length;
}

void encodeStrideDelta(std::span<std::uint8_t> bytes, std::span<const StrideRegion> regions) {
    for (auto region = regions.rbegin(); region != regions.rend(); ++region) {
        if (region->stride == 0) continue;
        for (std::size_t at = std::size_t{region->start} + region->length; at-- > region->start;)
            bytes[at] = static_cast<std::uint8_t>(bytes[at] - bytes[at - region->stride]);
    }
}

void decodeStrideDelta(std::span<std::uint8_t> bytes, std::span<const StrideRegion> regions) {
    for (const StrideRegion& region : regions) {
        if (region.stride == 0) continue;
        const std::size_t end = std::size_t{region.start} + region.length;
        for (std::size_t at = region.start; at < end; ++at)
            bytes[at] = static_cast<std::uint8_t>(bytes[at] + bytes[at - region.stride]);
    }
}

void splitStoredBytes(std::span<const std::uint8_t> bytes, std::span<const StrideRegion> regions,
                      std::vector<std::uint8_t>& stored, std::vector<std::uint8_t>& coded) {
    stored.clear();
    coded.clear();
    std::size_t at = 0;
    for (const StrideRegion& region : regions) {
        if (region.stride != 0) continue;
        coded.insert(coded.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + region.start);
        stored.insert(stored.end(), bytes.begin() + region.start, bytes.begin() + region.start + region.length);
        at = std::size_t{region.start} + region.length;
    }
    coded.insert(coded.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
}

bool joinStoredBytes(std::span<const std::uint8_t> coded, std::span<const std::uint8_t> stored,
                     std::span<const StrideRegion> regions, std::size_t size, std::vector<std::uint8_t>& out) {
    const std::uint64_t storedBytes = storedLength(regions);
    if (stored.size() != storedBytes || coded.size() + storedBytes != size) return false;
    out.clear();
    out.reserve(size);
    std::size_t codedAt = 0;
    std::size_t storedAt = 0;
    for (const StrideRegion& region : regions) {
        if (region.stride != 0) continue;
        const std::size_t before = region.start - out.size();
        out.insert(out.end(), coded.begin() + static_cast<std::ptrdiff_t>(codedAt),
                   coded.begin() + static_cast<std::ptrdiff_t>(codedAt + before));
        codedAt += before;
        out.insert(out.end(), stored.begin() + static_cast<std::ptrdiff_t>(storedAt),
                   stored.begin() + static_cast<std::ptrdiff_t>(storedAt + region.length));
        storedAt += region.length;
    }
    out.insert(out.end(), coded.begin() + static_cast<std::ptrdiff_t>(codedAt), coded.end());
    return true;
}

namespace {

// Strides are chosen for chunks of chunkSize bytes, along the bytes at once (a change of stride
// costs a region in the table and the model's footing, so a short detour does not pay); stored
// stretches and near-copies for wide chunks of two of them, where the signs are surer.
constexpr std::size_t chunkSize = 512;
constexpr std::size_t wideChunk = 2 * chunkSize;
// Record sizes the tables measured hold: words, the six bytes of a kerning pair, pointers, and
// relocations of three words; 1, 3, 12, 16 and 20 were tried and hardly ever chosen.
constexpr std::array<std::uint8_t, 6> candidateStrides = {2, 4, 6, 8, 24, 32};
// First every stride's order-0 estimate, runs counted as one symbol; the best one goes on to the
// order-1 estimate only when it is at most shortlistTenths / 10 of the bytes' own.
constexpr std::uint64_t shortlistTenths = 9;
// Differences must come to at most keptTenths / 10 of the bytes' own order-1 estimate.
constexpr std::uint64_t keptTenths = 9;
// What a change of stride costs along the chunks, in bits.
constexpr std::uint64_t switchBits = 128;
// Only chunks with at least this share of bytes that text seldom holds (controls other than
// zero and the white space, and bytes from 7F up) are tried: on text and source the model
// predicts the bytes better than any difference, and the cheap estimates cannot see that.
constexpr std::size_t binaryPercent = 5;
// A near-copy further back (another encoding of one file, say) is taken as differences only
// when they are mostly zero.
constexpr std::size_t copyZeroPercent = 80;
constexpr std::size_t copySampleStep = 16;   // where the chunk looks up earlier bytes
constexpr std::size_t copySampleWidth = 8;   // consecutive positions at each, one per entry phase
constexpr std::size_t copyEntryStep = 8;     // every 8th position of the bytes enters the table
constexpr int copyTableBits = 21;
constexpr int copyVotesNeeded = 2;
constexpr std::uint32_t copyMinimumDistance = 33;
// A wide chunk whose bytes spread as evenly as this (their entropy at order 0, in 1/100 bits a
// byte) is stored: 1,024 random bytes come to about 7.82 bits, text to 4 or 5, tables to 5 to 7.
// Measured: at 7.75 the archive's compressed members lost 0.4 % and the text around them gained
// more, as the model no longer learns from the noise; at 7.6 partly compressible data is stored.
constexpr std::uint64_t storedCentibits = 775;

// log2 in 16.16 fixed point, by integer steps only, so that every machine plans alike.
constexpr std::uint32_t fixedLog2(std::uint32_t x) {
    std::uint32_t whole = 0;
    while ((x >> whole) > 1) ++whole;
    // The mantissa in 1.30 fixed point, squared once per fraction bit.
    std::uint64_t mantissa = (std::uint64_t{x} << 30) >> whole;
    std::uint32_t fraction = 0;
    for (int bit = 15; bit >= 0; --bit) {
        mantissa = (mantissa * mantissa) >> 30;
        if (mantissa >= (std::uint64_t{2} << 30)) {
            mantissa >>= 1;
            fraction |= std::uint32_t{1} << bit;
        }
    }
    return (whole << 16) | fraction;
}

constexpr std::size_t logTableSize = 2 * wideChunk + 512;
constexpr std::uint32_t flatSymbolBits = 8u << 16;
constexpr std::uint64_t fixedBits = 1u << 16;

struct LogTable {
    std::array<std::uint32_t, logTableSize> values{};
    constexpr LogTable() {
        for (std::uint32_t x = 1; x < logTableSize; ++x) values[x] = fixedLog2(x);
    }
};
constexpr LogTable logTable;

// An order-1 model with an escape to order 0 and a flat 8 bits beneath it, fresh for every
// stretch: a rough stand-in for the model's own cost, good enough to rank the forms. Bits in
// 16.16 fixed point.
class StretchCost {
public:
    std::uint64_t of(const std::uint8_t* bytes, std::size_t size, std::uint8_t first) {
        const auto& lg = logTable.values;
        std::uint8_t before = first;
        for (std::size_t i = 0; i < size; ++i) {
            counts_[before * 256u + bytes[i]] = 0;
            totals_[before] = 0;
            kinds_[before] = 0;
            before = bytes[i];
        }
        std::array<std::uint16_t, 256> counts0{};
        std::uint32_t total0 = 0;
        std::uint32_t kinds0 = 0;
        std::uint64_t bits = 0;
        before = first;
        for (std::size_t i = 0; i < size; ++i) {
            const std::uint8_t symbol = bytes[i];
            const std::uint32_t pair = before * 256u + symbol;
            const std::uint32_t all = totals_[before] + kinds_[before];
            if (counts_[pair] != 0) {
                bits += lg[all] - lg[counts_[pair]];
            } else {
                if (totals_[before] != 0) bits += lg[all] - lg[kinds_[before]];
                const std::uint32_t all0 = total0 + kinds0 + 1;
                bits += counts0[symbol] != 0 ? lg[all0] - lg[counts0[symbol]] : lg[all0] - lg[kinds0 + 1] + flatSymbolBits;
                ++kinds_[before];
            }
            ++counts_[pair];
            ++totals_[before];
            if (counts0[symbol]++ == 0) ++kinds0;
            ++total0;
            before = symbol;
        }
        return bits;
    }

private:
    std::vector<std::uint16_t> counts_ = std::vector<std::uint16_t>(256 * 256);
    std::array<std::uint16_t, 256> totals_{};
    std::array<std::uint16_t, 256> kinds_{};
};

// n log2 n of a count, 16.16 fixed point.
std::uint64_t spreadOf(std::uint32_t count) { return std::uint64_t{count} * logTable.values[count]; }

// Whether a wide chunk looks like random bytes, as compressed data does.
bool looksRandom(const std::uint8_t* bytes, std::size_t size) {
    if (size != wideChunk) return false;
    std::array<std::uint16_t, 256> counts{};
    for (std::size_t i = 0; i < size; ++i) ++counts[bytes[i]];
    std::uint64_t spread = spreadOf(static_cast<std::uint32_t>(size));
    for (const std::uint16_t count : counts) spread -= spreadOf(count);
    // spread / size is the entropy in 16.16 bits.
    return spread * 100 >= storedCentibits * size << 16;
}

bool looksBinary(const std::uint8_t* bytes, std::size_t size) {
    std::size_t binary = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t b = bytes[i];
        binary += (b > 0 && b < 9) || (b > 13 && b < 32) || b >= 127;
    }
    return binary * 100 >= size * binaryPercent;
}

// What the planner decided for a wide chunk before the strides are chosen.
enum class WideChoice : std::uint8_t { open, stored, copied };

// The planner's state over one run of the bytes.
class StridePlanner {
public:
    explicit StridePlanner(std::span<const std::uint8_t> bytes)
        : bytes_(bytes), differences_(wideChunk), seen_(std::size_t{1} << copyTableBits, UINT32_MAX) {}

    // Stored stretches and near-copies, by wide chunk: the distance for a copied one.
    WideChoice wideChoiceFor(std::size_t start, std::size_t size, std::uint32_t& distance) {
        enterUpTo(start);
        const std::uint8_t* chunk = bytes_.data() + start;
        if (looksRandom(chunk, size)) return WideChoice::stored;
        if (!looksBinary(chunk, size)) return WideChoice::open;
        distance = nearCopyStride(start, size);
        return distance != 0 ? WideChoice::copied : WideChoice::open;
    }

    // The estimates of a chunk along the strides: `costs[0]` as it is, `costs[1 + j]` at the
    // j-th candidate stride, UINT64_MAX where that stride is not to be taken. A chunk no stride
    // fits costs 0 as it is, so that the path through it is free.
    void stretchCosts(std::size_t start, std::size_t size, std::array<std::uint64_t, 1 + candidateStrides.size()>& costs) {
        costs.fill(UINT64_MAX);
        costs[0] = 0;
        const std::uint8_t* chunk = bytes_.data() + start;
        if (!looksBinary(chunk, size)) return;
        const std::uint64_t own = runCost(start, size, 0);
        std::uint64_t best = UINT64_MAX;
        std::size_t chosen = 0;
        for (std::size_t j = 0; j < candidateStrides.size(); ++j) {
            if (start < candidateStrides[j]) continue;
            const std::uint64_t cost = runCost(start, size, candidateStrides[j]);
            if (cost < best) {
                best = cost;
                chosen = j;
            }
        }
        if (best == UINT64_MAX || best * 10 > own * shortlistTenths) return;
        costs[0] = cost_.of(chunk, size, start == 0 ? 0 : chunk[-1]);
        const std::uint64_t transformed = cost_.of(differencesAt(start, size, candidateStrides[chosen]), size, 0);
        costs[1 + chosen] = transformed * 10 / keptTenths;
    }

private:
    const std::uint8_t* differencesAt(std::size_t start, std::size_t size, std::uint32_t stride) {
        for (std::size_t i = 0; i < size; ++i)
            differences_[i] = static_cast<std::uint8_t>(bytes_[start + i] - bytes_[start + i - stride]);
        return differences_.data();
    }

    // The order-0 estimate of the chunk's differences at `stride` (0: the bytes), a byte that
    // repeats the one before counted as one more symbol: runs of spaces and zeros would fool it
    // otherwise.
    std::uint64_t runCost(std::size_t start, std::size_t size, std::uint32_t stride) const {
        std::array<std::uint16_t, 257> counts{};
        auto valueAt = [&](std::size_t at) {
            return static_cast<std::uint8_t>(stride == 0 ? bytes_[at] : bytes_[at] - bytes_[at - stride]);
        };
        std::uint8_t before = valueAt(start);
        ++counts[before];
        for (std::size_t i = 1; i < size; ++i) {
            const std::uint8_t value = valueAt(start + i);
            ++counts[value == before ? 256 : value];
            before = value;
        }
        std::uint64_t spread = spreadOf(static_cast<std::uint32_t>(size));
        for (const std::uint16_t count : counts) spread -= spreadOf(count);
        return spread;
    }

    std::uint32_t nearCopyStride(std::size_t start, std::size_t size) {
        // The distance most of the chunk's samples find their 8 bytes at, earlier.
        std::array<std::uint32_t, wideChunk / copySampleStep * copySampleWidth> votes{};
        std::size_t count = 0;
        for (std::size_t i = 0; i + copySampleWidth + 8 <= size; i += copySampleStep)
            for (std::size_t j = i; j < i + copySampleWidth; ++j) {
                const std::uint32_t at = seen_[hashAt(start + j)];
                if (at != UINT32_MAX && start + j - at >= copyMinimumDistance)
                    votes[count++] = static_cast<std::uint32_t>(start + j - at);
            }
        std::uint32_t distance = 0;
        int most = 0;
        for (std::size_t a = 0; a < count; ++a) {
            int tally = 0;
            for (std::size_t b = 0; b < count; ++b) tally += votes[b] == votes[a];
            if (tally > most) {
                most = tally;
                distance = votes[a];
            }
        }
        if (most < copyVotesNeeded || distance > start) return 0;
        const std::uint8_t* transformed = differencesAt(start, size, distance);
        std::size_t zeros = 0;
        for (std::size_t i = 0; i < size; ++i) zeros += transformed[i] == 0;
        if (zeros * 100 < size * copyZeroPercent) return 0;
        const std::uint64_t own = cost_.of(bytes_.data() + start, size, 0);
        return cost_.of(transformed, size, 0) * 10 <= own * keptTenths ? distance : 0;
    }

    std::uint32_t hashAt(std::size_t at) const {
        std::uint64_t word = 0;
        for (int i = 7; i >= 0; --i) word = (word << 8) | bytes_[at + static_cast<std::size_t>(i)];
        return static_cast<std::uint32_t>((word * 0x9E3779B97F4A7C15ull) >> (64 - copyTableBits));
    }

    void enterUpTo(std::size_t end) {
        for (; entered_ + 8 <= end; entered_ += copyEntryStep) seen_[hashAt(entered_)] = static_cast<std::uint32_t>(entered_);
    }

    std::span<const std::uint8_t> bytes_;
    StretchCost cost_;
    std::vector<std::uint8_t> differences_;
    std::vector<std::uint32_t> seen_;
    std::size_t entered_ = 0;
};

// The cheapest path of strides along the chunks (state 0: as they are), a change costing
// switchBits; on a tie the path keeps its state, then takes the lowest one.
class StridePath {
public:
    static constexpr std::size_t states = 1 + candidateStrides.size();
    using Costs = std::array<std::uint64_t, states>;

    void add(const Costs& costs) {
        std::size_t cheapest = 0;
        for (std::size_t j = 1; j < states; ++j)
            if (total_[j] < total_[cheapest]) cheapest = j;
        const std::uint64_t moved = saturated(total_[cheapest], switchBits * fixedBits);
        Costs next{};
        for (std::size_t j = 0; j < states; ++j) {
            const bool stay = total_[j] <= moved;
            next[j] = saturated(stay ? total_[j] : moved, costs[j]);
            from_.push_back(static_cast<std::uint8_t>(stay ? j : cheapest));
        }
        total_ = next;
    }

    // The state of every chunk added, in order.
    std::vector<std::uint8_t> statesAlong() const {
        const std::size_t chunks = from_.size() / states;
        std::vector<std::uint8_t> chosen(chunks);
        std::size_t state = 0;
        for (std::size_t j = 1; j < states; ++j)
            if (total_[j] < total_[state]) state = j;
        for (std::size_t chunk = chunks; chunk-- > 0;) {
            chosen[chunk] = static_cast<std::uint8_t>(state);
            state = from_[chunk * states + state];
        }
        return chosen;
    }

private:
    static std::uint64_t saturated(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

    Costs total_ = [] {
        Costs start;
        start.fill(UINT64_MAX);
        start[0] = 0;
        return start;
    }();
    std::vector<std::uint8_t> from_;
};

void appendRegion(std::vector<StrideRegion>& regions, std::size_t start, std::size_t size, std::uint32_t stride) {
    if (!regions.empty() && regions.back().stride == stride && regions.back().start + regions.back().length == start)
        regions.back().length += static_cast<std::uint32_t>(size);
    else
        regions.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(size), stride});
}

}  // namespace

std::vector<StrideRegion> planStrideRegions(std::span<const std::uint8_t> bytes) {
    std::vector<StrideRegion> regions;
    if (bytes.size() > UINT32_MAX || bytes.size() < 2 * wideChunk) return regions;
    StridePlanner planner(bytes);
    StridePath path;
    // Per wide chunk: stored, copied at a distance, or open to the strides.
    std::vector<std::uint32_t> wideStride;  // UINT32_MAX: open
    for (std::size_t start = 0; start < bytes.size(); start += wideChunk) {
        const std::size_t size = std::min(wideChunk, bytes.size() - start);
        std::uint32_t distance = 0;
        const WideChoice choice = planner.wideChoiceFor(start, size, distance);
        wideStride.push_back(choice == WideChoice::open ? UINT32_MAX : choice == WideChoice::stored ? 0 : distance);
        for (std::size_t half = start; half < start + size; half += chunkSize) {
            StridePath::Costs costs;
            if (choice == WideChoice::open) {
                planner.stretchCosts(half, std::min(chunkSize, bytes.size() - half), costs);
            } else {
                costs.fill(UINT64_MAX);
                costs[0] = 0;
            }
            path.add(costs);
        }
    }
    const std::vector<std::uint8_t> states = path.statesAlong();
    for (std::size_t chunk = 0; chunk < states.size(); ++chunk) {
        const std::size_t start = chunk * chunkSize;
        const std::size_t size = std::min(chunkSize, bytes.size() - start);
        const std::uint32_t wide = wideStride[start / wideChunk];
        if (wide != UINT32_MAX)
            appendRegion(regions, start, size, wide);
        else if (states[chunk] != 0)
            appendRegion(regions, start, size, candidateStrides[states[chunk] - 1]);
    }
    // Bytes random throughout but a chunk or two are stored whole by the frame anyway, for less
    // than a table and a body for the rest would take; and the model codes at least one byte.
    if (bytes.size() - storedLength(regions) < 2 * wideChunk) regions.clear();
    return regions;
}

}  // namespace vask
