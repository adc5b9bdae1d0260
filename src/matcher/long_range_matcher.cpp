// The content-defined anchor scan, the table, the match extension and the choice of minimum.
#include "matcher/long_range_matcher.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>

namespace vask {

namespace {

// The bytes an anchor's key covers, ending at the anchor.
constexpr std::size_t keyLength = 32;
constexpr int positionBits = 40;
constexpr std::uint64_t positionMask = (std::uint64_t{1} << positionBits) - 1;
// The anchor test reads bits from here up: bit k of the rolling hash depends on the last k + 1
// bytes only, so the test depends on the last 21 to 25 bytes, all inside the key.
constexpr int anchorShift = 20;

constexpr std::array<std::uint64_t, 256> makeGear() {
    std::array<std::uint64_t, 256> gear{};
    std::uint64_t state = 0x5641534B4C4F4E47ull;  // any fixed seed: the table is part of the bytes written
    for (std::uint64_t& value : gear) {
        state += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        value = z ^ (z >> 31);
    }
    return gear;
}
constexpr std::array<std::uint64_t, 256> gear = makeGear();

std::uint64_t load64(const std::uint8_t* at) {
    std::uint64_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

std::uint64_t keyHash(const std::uint8_t* key) {
    std::uint64_t hash = 0;
    for (std::size_t i = 0; i < keyLength; i += 8) hash = std::rotl((hash ^ load64(key + i)) * 0x9E3779B97F4A7C15ull, 29);
    return hash * 0xC2B2AE3D27D4EB4Full;
}

}  // namespace

bool looksLikeX86Code(std::span<const std::uint8_t> block) {
    std::size_t calls = 0;
    for (std::size_t i = 0; i + 4 < block.size(); ++i)
        calls += static_cast<std::size_t>((block[i] & 0xFE) == 0xE8) &
                 static_cast<std::size_t>(static_cast<std::uint8_t>(block[i + 4] + 1) <= 1);
    return calls > 0 && calls * 256 >= block.size();
}

int matcherTableBits(std::uint64_t window) {
    int bits = 16;
    while (bits < 22 && (std::uint64_t{1} << bits) * 256 < window) ++bits;
    return bits;
}

LongRangeMatcher::LongRangeMatcher(const MatcherSettings& settings)
    : settings_(settings),
      table_(static_cast<std::uint64_t*>(std::calloc(std::size_t{1} << settings.tableBits, sizeof(std::uint64_t)))) {
    if (table_ == nullptr) throw std::bad_alloc();
}

// Equal bytes from `from` and `to` (from < to) onward, up to `limit`.
std::uint64_t LongRangeMatcher::extendForward(const WindowHistory& history, std::uint64_t from, std::uint64_t to,
                                              std::uint64_t limit) const {
    std::uint64_t length = 0;
    while (length < limit) {
        std::size_t fromRun, toRun;
        const std::uint8_t* a = history.at(from + length, fromRun);
        const std::uint8_t* b = history.at(to + length, toRun);
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>({limit - length, fromRun, toRun}));
        std::size_t i = 0;
        while (i + 8 <= piece) {
            const std::uint64_t differ = load64(a + i) ^ load64(b + i);
            if (differ != 0) return length + i + static_cast<std::size_t>(std::countr_zero(differ) / 8);
            i += 8;
        }
        while (i < piece && a[i] == b[i]) ++i;
        if (i < piece) return length + i;
        length += piece;
    }
    return length;
}

// Equal bytes before `from` in the history and before `to`, up to `limit`; a block's bytes at a
// time, read downward from the byte before `from`, 8 at a time.
std::uint64_t LongRangeMatcher::extendBackward(const WindowHistory& history, std::uint64_t from,
                                               const std::uint8_t* to, std::uint64_t limit) const {
    std::uint64_t length = 0;
    while (length < limit) {
        const std::uint64_t last = from - length - 1;
        std::size_t run;
        const std::uint8_t* a = history.at(last, run);
        const std::uint8_t* b = to - length - 1;
        // The bytes from the start of last's block up to it.
        const std::uint64_t inBlock = last % history.blockSize() + 1;
        const std::uint64_t piece = std::min(limit - length, inBlock);
        std::uint64_t i = 0;
        while (i + 8 <= piece) {
            // The words end at a - i and b - i: their highest bytes are the nearest.
            const std::uint64_t differ = load64(a - i - 7) ^ load64(b - i - 7);
            if (differ != 0) return length + i + static_cast<std::uint64_t>(std::countl_zero(differ) / 8);
            i += 8;
        }
        while (i < piece && a[-static_cast<std::ptrdiff_t>(i)] == b[-static_cast<std::ptrdiff_t>(i)]) ++i;
        if (i < piece) return length + i;
        length += piece;
    }
    return length;
}

void LongRangeMatcher::matchBlock(const WindowHistory& history, std::uint64_t blockStart,
                                  std::vector<LongMatch>& matches, std::vector<std::uint8_t>& literals) {
    matches.clear();
    literals.clear();
    const std::uint64_t blockEnd = history.end();
    if (blockEnd == blockStart) return;
    std::size_t blockLength;
    const std::uint8_t* block = history.at(blockStart, blockLength);
    const std::uint64_t anchorMask = (std::uint64_t{1} << settings_.anchorBits) - 1;
    const int slotShift = 64 - settings_.tableBits;
    const std::uint64_t window = history.window();
    const std::uint32_t farMinLength =
        looksLikeX86Code({block, blockLength}) ? settings_.farCodeMinLength : settings_.farMinLength;

    std::size_t literalStart = 0;       // the first byte not yet in a match or the literals
    std::size_t armed = keyLength - 1;  // the first anchor whose key lies after literalStart
    // The last seen repeat found too short: a later anchor inside it that finds the same copy
    // (the same distance) would find the same ends, so it is not extended again.
    std::uint64_t shortDistance = 0, shortEnd = 0;
    std::uint64_t rolling = 0;
    // The anchors are found a batch at a time and their slots fetched ahead, since a table
    // far larger than the caches makes every lookup a miss. The test depends on the bytes
    // alone, so which anchors a match skips does not change where the next ones are.
    constexpr std::size_t batch = 64;
    std::size_t anchors[batch];
    std::uint64_t hashes[batch];
    std::size_t scanned = 0;
    while (scanned < blockLength) {
        std::size_t found = 0;
        // Without a branch: anchors are too random for a predictor, and the scan is most of the
        // pass's time.
        for (; scanned < blockLength && found < batch; ++scanned) {
            rolling = (rolling << 1) + gear[block[scanned]];
            anchors[found] = scanned;
            found += static_cast<std::size_t>(((rolling >> anchorShift) & anchorMask) == 0) &
                     static_cast<std::size_t>(scanned >= keyLength - 1);
        }
        for (std::size_t a = 0; a < found; ++a) {
            hashes[a] = keyHash(block + anchors[a] + 1 - keyLength);
            __builtin_prefetch(&table_[hashes[a] >> slotShift], 1);
        }
        for (std::size_t a = 0; a < found; ++a) {
            if (anchors[a] < armed) continue;
            const std::size_t key = anchors[a] + 1 - keyLength;
            const std::uint64_t hash = hashes[a];
            std::uint64_t& slot = table_[hash >> slotShift];
            const std::uint64_t entry = slot;
            const std::uint64_t position = blockStart + key;
            slot = (position & positionMask) | (hash << positionBits);
            if (entry == 0 || ((entry ^ hash << positionBits) >> positionBits) != 0) continue;
            // The entry holds the position's low bits; the latest position with them is the one.
            const std::uint64_t distance = (position - entry) & positionMask;
            if (distance == 0 || distance > window || distance > position - history.start()) continue;
            if (distance == shortDistance && position < shortEnd) continue;
            const std::uint64_t source = position - distance;
            const std::uint64_t forward = extendForward(history, source, position, blockEnd - position);
            if (forward < keyLength) continue;
            const std::uint64_t backward =
                extendBackward(history, source, block + key,
                               std::min<std::uint64_t>(key - literalStart, source - history.start()));
            const std::uint64_t length = forward + backward;
            const bool seen = source >= blockStart;
            if (length < (seen                           ? settings_.seenMinLength
                          : distance > history.blockSize() ? farMinLength
                                                           : settings_.minLength)) {
                if (seen) {
                    shortDistance = distance;
                    shortEnd = position + forward;
                }
                continue;
            }
            const std::size_t matchStart = key - static_cast<std::size_t>(backward);
            matches.push_back({static_cast<std::uint32_t>(matchStart - literalStart),
                               static_cast<std::uint32_t>(length), distance});
            literals.insert(literals.end(), block + literalStart, block + matchStart);
            literalStart = matchStart + static_cast<std::size_t>(length);
            armed = literalStart + keyLength - 1;
        }
        // A match that runs past the batch skips the scan ahead; the test bits depend on the
        // last 25 bytes only, so restarting the hash 32 bytes before the first armed anchor
        // finds the anchors the whole scan would.
        if (armed > scanned + keyLength) {
            scanned = armed + 1 - keyLength;
            rolling = 0;
        }
    }
    literals.insert(literals.end(), block + literalStart, block + blockLength);
}

}  // namespace vask
