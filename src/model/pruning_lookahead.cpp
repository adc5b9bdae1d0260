// The walks ahead of a pruning pass. See pruning_lookahead.h for why.
#include "model/pruning_lookahead.h"

namespace vask {

namespace {

// Measured on long repetitive text at order 256: more walks, or pieces held further ahead,
// push what they loaded out of the caches before the pass gets there.
constexpr int sideBySide = 24;           // subtrees walked at once
constexpr std::size_t stretch = 48;      // visits per walk before it yields
constexpr std::size_t pieceLimit = 768;  // visits a piece may hold before the pass reaches it
constexpr std::size_t keepAhead = 256;   // known visits below which more are walked
constexpr std::size_t contextsAhead = 16;

}  // namespace

PruningLookahead::PruningLookahead(const ContextModel& model, const UnitAllocator& memory, int orderLimit)
    : model_(model), unitsBase_(memory.unitsBase), arenaSize_(memory.arenaSize), orderLimit_(orderLimit) {
    const ArenaRef root = model.rootContext;
    stack_.push_back({root, 0, -1});
    refill();
}

void PruningLookahead::advance() {
    ++visit_;
    if (known_.size() - visit_ < keepAhead || visit_ > known_.size()) refill();
    // The walks left these in the outer caches; bring them in just before the pass needs them.
    if (visit_ + contextsAhead < known_.size()) {
        const Visit& ahead = known_[visit_ + contextsAhead];
        __builtin_prefetch(model_.node(ahead.context));
        if (ahead.entries != 0) __builtin_prefetch(model_.entry(ahead.entries));
    }
}

// The children of a context as the pass visits them (last entry first), pushed so that the
// first of them comes off the stack first; their units are asked for now. Returns the entry
// array read, 0 for a binary context.
ArenaRef PruningLookahead::pushChildren(std::vector<Pending>& stack, ArenaRef context, int depth) const {
    if (depth >= orderLimit_ || context > arenaSize_ - unitSize) return 0;
    ContextNode* node = model_.node(context);
    if (node->lastIndex == 0) {
        ArenaRef successor = node->inlineEntry()->successor;
        if (successor >= unitsBase_) {
            __builtin_prefetch(model_.node(successor));
            stack.push_back({successor, depth + 1, -1});
        }
        return 0;
    }
    // Only a pass that left the walks' order could meet a freed unit here; never read past the arena.
    if (node->entries > arenaSize_ - (node->lastIndex + 1u) * sizeof(SymbolEntry)) return 0;
    const SymbolEntry* entries = model_.entriesOf(node);
    for (int p = 0; p <= node->lastIndex; ++p) {
        ArenaRef successor = entries[p].successor;
        if (successor >= unitsBase_) {
            __builtin_prefetch(model_.node(successor));
            stack.push_back({successor, depth + 1, -1});
        }
    }
    return node->entries;
}

// A walked piece at the top of the stack gives its visits to the known ones and puts what is
// left below it back on the stack; a top not walked yet is walked together with the pending
// contexts below it, side by side. The pieces below the top keep what their walks found until
// the pass comes to them.
void PruningLookahead::refill() {
    if (visit_ > known_.size()) visit_ = known_.size();
    if (visit_ > 4 * keepAhead) {
        known_.erase(known_.begin(), known_.begin() + static_cast<std::ptrdiff_t>(visit_));
        visit_ = 0;
    }
    std::vector<std::size_t> picked;
    while (known_.size() - visit_ < 2 * keepAhead && !stack_.empty()) {
        if (stack_.back().piece >= 0) {
            const int index = stack_.back().piece;
            Piece& piece = pieces_[index];
            stack_.pop_back();
            known_.insert(known_.end(), piece.visits.begin(), piece.visits.end());
            stack_.insert(stack_.end(), piece.rest.begin(), piece.rest.end());
            freePieces_.push_back(index);
            continue;
        }
        picked.clear();
        for (std::size_t i = stack_.size(); i-- > 0 && picked.size() < sideBySide;) {
            const int index = stack_[i].piece;
            if (index < 0 || (!pieces_[index].rest.empty() && pieces_[index].visits.size() < pieceLimit)) picked.push_back(i);
        }
        walkSideBySide(picked);
    }
}

// Each picked pending context becomes a piece, and each picked piece walks its subtree on for a
// stretch, one step per round, so that the loads of all of them are in flight together.
void PruningLookahead::walkSideBySide(const std::vector<std::size_t>& picked) {
    int walking[sideBySide];
    std::size_t stop[sideBySide];
    int running = 0;
    for (std::size_t i : picked) {
        int index = stack_[i].piece;
        if (index < 0) {
            if (!freePieces_.empty()) {
                index = freePieces_.back();
                freePieces_.pop_back();
            } else {
                index = static_cast<int>(pieces_.size());
                pieces_.emplace_back();
            }
            Piece& piece = pieces_[index];
            piece.visits.clear();
            piece.rest.clear();
            piece.rest.push_back({stack_[i].context, stack_[i].depth, -1});
            stack_[i].piece = index;
        }
        stop[running] = pieces_[index].visits.size() + stretch;
        walking[running++] = index;
    }
    while (running > 0) {
        for (int slot = 0; slot < running;) {
            Piece& piece = pieces_[walking[slot]];
            if (piece.rest.empty() || piece.visits.size() >= stop[slot]) {
                --running;
                walking[slot] = walking[running];
                stop[slot] = stop[running];
                continue;
            }
            const Pending next = piece.rest.back();
            piece.rest.pop_back();
            const ArenaRef entries = pushChildren(piece.rest, next.context, next.depth);
            piece.visits.push_back({next.context, entries});
            ++slot;
        }
    }
}

}  // namespace vask
