// Reading the context tree breadth first ahead of a pruning pass, and the loads issued while
// the pass walks it. See pruning_lookahead.h for why.
#include "model/pruning_lookahead.h"

#include <new>

namespace vask {

namespace {

constexpr std::uint32_t contextsAhead = 48;
constexpr std::uint32_t entriesAhead = 24;
constexpr std::uint32_t readAhead = 32;
// A tree has fewer contexts than the largest arena has units; more means the links loop.
constexpr std::size_t mostContexts = 0xFFFFFFFFu / unitSize;

void loadEntries(const ContextModel& model, const ContextNode* node) {
    const std::uint8_t* first = reinterpret_cast<const std::uint8_t*>(model.entriesOf(node));
    __builtin_prefetch(first);
    if ((node->lastIndex + 1) * sizeof(SymbolEntry) > 64) __builtin_prefetch(first + 64);
}

}  // namespace

bool PruningLookahead::readTree(const ContextModel& model, ArenaRef root, ArenaRef unitsBase, int orderLimit) {
    model_ = &model;
    visit_ = 0;
    try {
        if (!readBreadthFirst(root, unitsBase, orderLimit)) return false;
        putInVisitOrder();
    } catch (const std::bad_alloc&) {
        contexts_ = {};
        firstChild_ = {};
        return false;
    }
    for (std::size_t i = 0; i < contextsAhead && i < contexts_.size(); ++i) __builtin_prefetch(model.node(contexts_[i]));
    return true;
}

// Depth after depth, each context's children in the order the pass visits them (last entry
// first); the loads of a whole depth are independent, so they are asked for ahead.
bool PruningLookahead::readBreadthFirst(ArenaRef root, ArenaRef unitsBase, int orderLimit) {
    contexts_.assign(1, root);
    firstChild_.clear();
    std::size_t depthStart = 0;
    for (int depth = 0; depthStart < contexts_.size(); ++depth) {
        const std::size_t depthEnd = contexts_.size();
        for (std::size_t i = depthStart; i < depthEnd; ++i) {
            if (i + readAhead < depthEnd) {
                __builtin_prefetch(model_->node(contexts_[i + readAhead]));
                const ContextNode* loaded = model_->node(contexts_[i + readAhead / 2]);
                if (loaded->lastIndex != 0) loadEntries(*model_, loaded);
            }
            firstChild_.push_back(static_cast<std::uint32_t>(contexts_.size()));
            if (depth >= orderLimit) continue;
            ContextNode* node = model_->node(contexts_[i]);
            if (node->lastIndex == 0) {
                ArenaRef successor = node->inlineEntry()->successor;
                if (successor >= unitsBase) contexts_.push_back(successor);
                continue;
            }
            const SymbolEntry* entries = model_->entriesOf(node);
            for (int p = node->lastIndex; p >= 0; --p) {
                ArenaRef successor = entries[p].successor;
                if (successor >= unitsBase) contexts_.push_back(successor);
            }
            if (contexts_.size() > mostContexts) return false;
        }
        depthStart = depthEnd;
    }
    firstChild_.push_back(static_cast<std::uint32_t>(contexts_.size()));
    return true;
}

// Depth-first places without a walk: subtree sizes from the deepest contexts up, then each
// child's place from its parent's, then every context moved to its place.
void PruningLookahead::putInVisitOrder() {
    const std::size_t count = contexts_.size();
    std::vector<std::uint32_t> place(count);
    for (std::size_t i = count; i-- > 0;) {
        std::uint32_t size = 1;
        for (std::uint32_t child = firstChild_[i]; child < firstChild_[i + 1]; ++child) size += place[child];
        place[i] = size;
    }
    place[0] = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t next = place[i] + 1;
        for (std::uint32_t child = firstChild_[i]; child < firstChild_[i + 1]; ++child) {
            const std::uint32_t size = place[child];
            place[child] = next;
            next += size;
        }
    }
    firstChild_.resize(count);
    for (std::size_t i = 0; i < count; ++i) firstChild_[place[i]] = contexts_[i];
    contexts_.swap(firstChild_);
    firstChild_ = {};
}

void PruningLookahead::advance() {
    const std::size_t visit = visit_++;
    if (visit + contextsAhead < contexts_.size()) __builtin_prefetch(model_->node(contexts_[visit + contextsAhead]));
    if (visit + entriesAhead < contexts_.size()) {
        const ContextNode* node = model_->node(contexts_[visit + entriesAhead]);
        if (node->lastIndex != 0) loadEntries(*model_, node);
    }
}

}  // namespace vask
