// The rep-aware match pass: rep distances and hash chains proposed at each position, the
// cheapest by the flat estimate taken.
#include "matcher/rep_matcher.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <stdexcept>

namespace vask {

namespace {

// Whole bits to write `value`, as an integer stand-in for log2.
int widthOf(std::uint64_t value) { return static_cast<int>(std::bit_width(value)); }

// The estimated code of a match, in 1/16 bit: the length's varint and, for a new distance,
// the distance's, each as the list's model codes like columns.
int matchCost16(std::uint32_t length, std::uint64_t distance, int slot) {
    const int lengthCost = 32 * widthOf(std::uint64_t{length} + 1);
    if (slot >= 0) return 64 + lengthCost + 16 * slot;
    return 96 + lengthCost + 21 * widthOf(distance + 1);
}

std::uint64_t load64(const std::uint8_t* at) {
    std::uint64_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Entries: position + 1 in the low bits, the top bits of the key's hash above them, so that
// most entries of another key are refused without reading the window.
constexpr int positionBits = 40;
constexpr std::uint64_t positionMask = (std::uint64_t{1} << positionBits) - 1;

// No match shorter than this can pay: its code alone costs more than its bytes save (checked
// by the constructor against the settings), so eight equal bytes are asked for first.
constexpr std::uint32_t quickLength = 8;
constexpr std::size_t prefetchDistance = 8;
constexpr std::uint32_t niceLength = 64;

}  // namespace

RepMatcherSettings RepMatcherSettings::forBlocks(std::uint32_t blockSize) {
    RepMatcherSettings settings;
    constexpr std::uint64_t fewest = std::uint64_t{64} << 10;
    // Whole pages, so that a segment starts where the chains hold a position.
    settings.segmentBytes = std::clamp<std::uint64_t>(blockSize / 8 & ~std::uint64_t{4095}, fewest, settings.segmentBytes);
    return settings;
}

std::uint64_t RepMatcher::tableBytes(const RepMatcherSettings& settings) {
    return sizeof(std::uint64_t) * ((std::uint64_t{1} << settings.hashBits) +
                                    std::bit_ceil(settings.chainSpan / static_cast<std::uint64_t>(settings.insertStep)));
}

RepMatcher::RepMatcher(const RepMatcherSettings& settings)
    : settings_(settings),
      chainSlots_(static_cast<std::size_t>(std::bit_ceil(settings.chainSpan / static_cast<std::uint64_t>(settings.insertStep)))),
      head_(zeroedTable(std::size_t{1} << settings.hashBits)),
      chain_(zeroedTable(chainSlots_)) {
    // The quick test may refuse only matches that could never pay.
    for (std::uint32_t length = 2; length <= quickLength; ++length)
        if (settings.byteBits16 * static_cast<int>(length) - matchCost16(length, 1, 0) > settings.marginBits16)
            throw std::invalid_argument("RepMatcher: a match of eight bytes or fewer would pay");
}

RepMatcher::Table RepMatcher::zeroedTable(std::size_t slots) {
    Table table(static_cast<std::uint64_t*>(std::calloc(slots, sizeof(std::uint64_t))));
    if (table == nullptr) throw std::bad_alloc();
    return table;
}

std::uint64_t RepMatcher::hashOf(const std::uint8_t* bytes) {
    return load64(bytes) * 0x9E3779B97F4A7C15ull;
}

void RepMatcher::insert(std::uint64_t hash, std::uint64_t position) {
    if (position % static_cast<std::uint64_t>(settings_.insertStep) != 0) return;
    std::uint64_t& head = head_[slotOf(hash)];
    chain_[chainSlot(position)] = head;
    head = (position + 1) | checkOf(hash);
}

const std::uint8_t* RepMatcher::Sources::atSlowly(std::uint64_t from, std::size_t& run) {
    const std::uint8_t* data = history_.at(from, run);
    pieces_[nextPiece_] = Piece{from, run, data};
    nextPiece_ = (nextPiece_ + 1) % pieces_.size();
    return data;
}

// Equal bytes from `from` and `here` (at `from` + distance, in the last block, whole in
// memory) onward, up to `limit`.
std::uint32_t RepMatcher::commonLength(Sources& sources, std::uint64_t from, const std::uint8_t* here,
                                       std::uint64_t limit) {
    std::uint64_t length = 0;
    while (length < limit) {
        std::size_t run;
        const std::uint8_t* a = sources.at(from + length, run);
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(limit - length, run));
        const std::uint8_t* b = here + length;
        std::size_t i = 0;
        while (i + 8 <= piece && load64(a + i) == load64(b + i)) i += 8;
        while (i < piece && a[i] == b[i]) ++i;
        length += i;
        if (i < piece) break;
    }
    return static_cast<std::uint32_t>(length);
}

void RepMatcher::consider(Sources& sources, const std::uint8_t* here, std::uint64_t position, std::uint64_t distance,
                          int slot, std::uint64_t blockStart, std::uint64_t segmentEnd, Candidate& best) const {
    const WindowHistory& history = sources.history();
    if (distance == 0 || distance > position - history.start() || distance > history.window()) return;
    const std::uint64_t from = position - distance;
    if (segmentEnd - position <= quickLength) return;
    std::size_t run;
    const std::uint8_t* source = sources.at(from, run);
    if (run >= quickLength && load64(source) != load64(here)) return;
    const std::uint32_t length = commonLength(sources, from, here, segmentEnd - position);
    if (length < 2 || (from >= blockStart && length < settings_.seenMinLength)) return;
    const int gain = settings_.byteBits16 * static_cast<int>(std::min<std::uint32_t>(length, 1u << 24)) -
                     matchCost16(length, distance, slot);
    if (gain > best.gain) best = Candidate{distance, length, slot, gain};
}

void RepMatcher::insertBlock(const WindowHistory& history, std::uint64_t blockStart) {
    const std::uint64_t blockEnd = history.end();
    if (blockEnd - blockStart < quickLength) return;
    std::size_t contiguous;
    const std::uint8_t* block = history.at(blockStart, contiguous);
    const auto step = static_cast<std::uint64_t>(settings_.insertStep);
    for (std::uint64_t position = (blockStart + step - 1) / step * step; position + quickLength <= blockEnd;
         position += step)
        insert(hashOf(block + (position - blockStart)), position);
}

std::size_t RepMatcher::segmentCount(std::uint64_t blockLength) const {
    return static_cast<std::size_t>((blockLength + settings_.segmentBytes - 1) / settings_.segmentBytes);
}

void RepMatcher::matchSegment(const WindowHistory& history, std::uint64_t blockStart, std::size_t index,
                              RepSegment& segment) const {
    std::vector<LongMatch>& matches = segment.matches;
    std::vector<std::uint8_t>& literals = segment.literals;
    matches.clear();
    literals.clear();
    const std::uint64_t blockEnd = history.end();
    const std::uint64_t segmentStart = blockStart + index * settings_.segmentBytes;
    const std::uint64_t segmentEnd = std::min(blockEnd, segmentStart + settings_.segmentBytes);
    if (segmentStart >= segmentEnd) return;
    std::size_t contiguous;
    const std::uint8_t* block = history.at(blockStart, contiguous);
    Sources sources(history);
    RepDistances reps;
    std::uint32_t run = 0;
    for (std::uint64_t position = segmentStart; position < segmentEnd;) {
        const std::uint8_t* here = block + (position - blockStart);
        const bool hashable = segmentEnd - position >= quickLength;
        const std::uint64_t hash = hashable ? hashOf(here) : 0;
        // The slots a few positions on, fetched while this one is searched: the head slot
        // twice as far, and the chain slot of the head entry fetched then.
        if (segmentEnd - position >= quickLength + 2 * prefetchDistance) {
            __builtin_prefetch(&head_[slotOf(hashOf(here + 2 * prefetchDistance))]);
            const std::uint64_t ahead = head_[slotOf(hashOf(here + prefetchDistance))] & positionMask;
            if (ahead != 0) __builtin_prefetch(&chain_[chainSlot(ahead - 1)]);
        }
        Candidate best{0, 0, -1, settings_.marginBits16};
        for (int slot = 0; slot < repSlots; ++slot)
            if (mayMatch(sources, here, position, reps.at(slot), blockStart, segmentEnd))
                consider(sources, here, position, reps.at(slot), slot, blockStart, segmentEnd, best);
        // A long repeat at a recent distance is as good as the chains could offer.
        if (hashable && best.length < niceLength) {
            std::uint64_t entry = head_[slotOf(hash)];
            for (int step = 0; step < settings_.depth && (entry & positionMask) != 0; ++step) {
                const std::uint64_t candidate = (entry & positionMask) - 1;
                const bool sameKey = (entry & ~positionMask) == checkOf(hash);
                // A ring slot older than the span has been written over.
                if (step > 0 && candidate + settings_.chainSpan < position) break;
                const std::uint64_t distance = position - candidate;
                if (sameKey && reps.find(distance) < 0 &&
                    mayMatch(sources, here, position, distance, blockStart, segmentEnd))
                    consider(sources, here, position, distance, -1, blockStart, segmentEnd, best);
                entry = chain_[chainSlot(candidate)];
                if ((entry & positionMask) > candidate) break;  // a ring slot reused by a later position
            }
        }
        if (best.length == 0) {
            literals.push_back(*here);
            ++run;
            ++position;
            continue;
        }
        matches.push_back(LongMatch{run, best.length, best.distance});
        reps.use(best.distance, best.slot);
        run = 0;
        position += best.length;
    }
}

void RepMatcher::joinSegments(std::span<RepSegment> segments, std::vector<LongMatch>& matches,
                              std::vector<std::uint8_t>& literals) {
    matches.clear();
    literals.clear();
    // The literals after a segment's last match run on into the next segment's first.
    std::uint64_t pending = 0;
    for (RepSegment& segment : segments) {
        std::uint64_t covered = 0;
        for (const LongMatch& match : segment.matches) {
            covered += match.literals;
            matches.push_back(LongMatch{static_cast<std::uint32_t>(match.literals + pending), match.length,
                                        match.distance});
            pending = 0;
        }
        pending += segment.literals.size() - covered;
        literals.insert(literals.end(), segment.literals.begin(), segment.literals.end());
        std::vector<LongMatch>().swap(segment.matches);
        std::vector<std::uint8_t>().swap(segment.literals);
    }
}

void RepMatcher::matchBlock(const WindowHistory& history, std::uint64_t blockStart, std::vector<LongMatch>& matches,
                            std::vector<std::uint8_t>& literals) {
    std::vector<RepSegment> segments(segmentCount(history.end() - blockStart));
    for (std::size_t index = 0; index < segments.size(); ++index) matchSegment(history, blockStart, index, segments[index]);
    joinSegments(segments, matches, literals);
    // Only now: a copy from the block itself would need 384 bytes, and its entries would
    // hide the older ones in their slots (they made the programs 1 % larger).
    insertBlock(history, blockStart);
}

}  // namespace vask
