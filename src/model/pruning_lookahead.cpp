// The list ahead of a pruning pass. See pruning_lookahead.h for why.
#include "model/pruning_lookahead.h"

#include <algorithm>

namespace vask {

namespace {

// Measured on long repetitive text at order 256, where the tree is long chains. Places opened
// at once: about as many loads as a core keeps waiting for memory. Visits kept ahead: enough
// for the chains opened side by side to keep going, few enough to stay in the caches.
constexpr std::size_t sideBySide = 24;
constexpr std::size_t refillBelow = 1024;
constexpr std::size_t refillTo = 2048;
// Past this many, a pass waiting on one long chain opens only that chain.
constexpr std::size_t visitsAheadLimit = 8192;

}  // namespace

PruningLookahead::PruningLookahead(const ContextModel& model, const UnitAllocator& memory, int orderLimit)
    : model_(model), unitsBase_(memory.unitsBase()), arenaSize_(memory.arenaSize()), orderLimit_(orderLimit) {
    front_ = newPlace(model.root(), 0);
    unopened_.push_back(front_);
    while (visitsAhead_ < refillTo && !unopened_.empty()) openSome(sideBySide);
}

void PruningLookahead::advance() {
    // The front place is the visit the pass is making now.
    if (front_ == none) return;
    while (places_[front_].stage != Stage::visit) {
        if (unopened_.empty()) return;
        openSome(visitsAhead_ < visitsAheadLimit ? sideBySide : 1);
    }
    const std::uint32_t done = front_;
    front_ = places_[done].next;
    places_[done].next = freePlaces_;
    freePlaces_ = done;
    --visitsAhead_;
    if (visitsAhead_ < refillBelow)
        while (visitsAhead_ < refillTo && !unopened_.empty()) openSome(sideBySide);
    // The opening left the next visit in the outer caches; bring it in just before the pass needs it.
    if (front_ != none && places_[front_].stage == Stage::visit) {
        const Place& next = places_[front_];
        __builtin_prefetch(model_.node(next.context));
        if (next.entries != 0) __builtin_prefetch(model_.entry(next.entries));
    }
}

std::uint32_t PruningLookahead::newPlace(ArenaRef context, int depth) {
    __builtin_prefetch(model_.node(context));
    const Place place{context, 0, none, static_cast<std::uint16_t>(depth), Stage::unopened};
    if (freePlaces_ != none) {
        const std::uint32_t index = freePlaces_;
        freePlaces_ = places_[index].next;
        places_[index] = place;
        return index;
    }
    places_.push_back(place);
    return static_cast<std::uint32_t>(places_.size() - 1);
}

// Opens the first places still unopened, in the pass's order (at most sideBySide); what they
// leave unopened (their children, or the place itself while its entry array is on its way)
// takes their stead.
void PruningLookahead::openSome(std::size_t limit) {
    std::uint32_t opening[sideBySide];
    const std::size_t count = std::min({limit, sideBySide, unopened_.size()});
    for (std::size_t i = 0; i < count; ++i) opening[i] = unopened_[unopened_.size() - 1 - i];
    unopened_.resize(unopened_.size() - count);
    opened_.clear();
    for (std::size_t i = 0; i < count; ++i) open(opening[i]);
    for (std::size_t i = opened_.size(); i-- > 0;) unopened_.push_back(opened_[i]);
}

// One step of a place: the context read (a binary one gives its child at once, a larger one
// asks for its entry array), or the entry array read and its children put behind the visit,
// in the order the pass takes them (the last entry first).
void PruningLookahead::open(std::uint32_t index) {
    const ArenaRef context = places_[index].context;
    const int depth = places_[index].depth;
    // Only a pass that left the list's order could meet a freed unit here; never read past the arena.
    if (context > arenaSize_ - unitSize) {
        places_[index].stage = Stage::visit;
        ++visitsAhead_;
        return;
    }
    ContextNode* node = model_.node(context);
    const unsigned lastIndex = node->lastIndex;
    std::uint32_t after = index;
    auto putChild = [&](ArenaRef successor) {
        const std::uint32_t child = newPlace(successor, depth + 1);
        places_[child].next = places_[after].next;
        places_[after].next = child;
        after = child;
        opened_.push_back(child);
    };
    if (places_[index].stage == Stage::unopened) {
        if (lastIndex == 0) {
            places_[index].stage = Stage::visit;
            ++visitsAhead_;
            const ArenaRef successor = node->inlineEntry()->successor;
            if (depth < orderLimit_ && successor >= unitsBase_) putChild(successor);
            return;
        }
        const ArenaRef entries = node->entries;
        if (entries > arenaSize_ - (lastIndex + 1) * sizeof(SymbolEntry)) {
            places_[index].stage = Stage::visit;
            ++visitsAhead_;
            return;
        }
        places_[index].entries = entries;
        __builtin_prefetch(model_.entry(entries));
        if (depth >= orderLimit_) {
            places_[index].stage = Stage::visit;
            ++visitsAhead_;
            return;
        }
        places_[index].stage = Stage::entriesAsked;
        opened_.push_back(index);
        return;
    }
    places_[index].stage = Stage::visit;
    ++visitsAhead_;
    const ArenaRef entries = places_[index].entries;
    if (entries != node->entries || entries > arenaSize_ - (lastIndex + 1) * sizeof(SymbolEntry)) return;
    const SymbolEntry* array = model_.entry(entries);
    for (int p = static_cast<int>(lastIndex); p >= 0; --p) {
        const ArenaRef successor = array[p].successor;
        if (successor >= unitsBase_) putChild(successor);
    }
}

}  // namespace vask
