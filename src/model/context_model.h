// The context model: a tree of contexts up to the order limit, coded through binary contexts,
// the first context tried and masked contexts after escapes, then updated with every byte.
// Encoder and decoder run the very same steps, so every constant and order of updates here is
// part of the file format.
#pragma once

#include <cstdint>
#include <cstring>

#include "coder/range_coder.h"
#include "memory/unit_allocator.h"
#include "model/model_records.h"
#include "vask/vask.h"

namespace vask {

#ifdef VASK_COUNTERS
struct ModelCounters {
    std::uint64_t restarts = 0;
    std::uint64_t cutoffs = 0;
    std::uint64_t pruningPasses = 0;
    std::uint64_t danglingRestarts = 0;
    std::uint64_t rescales = 0;
};
#endif

class ContextModel {
public:
    ContextModel(UnitAllocator& memory, RangeCoder& coder, CostCounter* counters)
        : memory_(memory), coder_(coder), costCounters_(counters) {}

    void start(int order, bool cutoffMode) {
        cutoffMode_ = cutoffMode;
        resetModel(order);
    }

    void encodeByte(int symbol);
    // The decoded byte, or -1 when the stream escapes past the root context.
    int decodeByte();

    void resetModel(int order);
    void scaleDownFrequencies(ContextNode* ctx, SymbolEntry* coded);
    void updateAfterSymbol(ArenaRef foundContext);
    ArenaRef buildSuccessorContexts(bool skipFirst, SymbolEntry* p, ArenaRef pc);
    ArenaRef resolveNullSuccessor(SymbolEntry* p, ArenaRef foundContext);
    void handleMemoryFull(ArenaRef stop);
    void applyMemoryFullPolicy(ArenaRef stop);
    ArenaRef pruneContext(ArenaRef x, int depth);
    void pruneEntry(SymbolEntry* e, int depth);
    // True when every context reachable from the root has a reachable suffix.
    bool suffixesReachable() const;
    // Full structural check of model and allocator (tests and fuzzing); false on any breach.
    bool checkIntegrity() const;

    ContextNode* node(ArenaRef ref) const { return memory_.at<ContextNode>(ref); }
    SymbolEntry* entry(ArenaRef ref) const { return memory_.at<SymbolEntry>(ref); }
    SymbolEntry* entriesOf(const ContextNode* c) const { return memory_.at<SymbolEntry>(c->entries); }
    ArenaRef refOf(const void* p) const {
        return static_cast<ArenaRef>(static_cast<const std::uint8_t*>(p) - memory_.base);
    }

    // Model state, public for tests.
    std::uint16_t binaryProb[binaryRows][binaryColumns] = {};
    EscapeEstimator escapeEstimators[estimatorRows][estimatorColumns] = {};
    EscapeEstimator fallbackEstimator = {};
    std::uint8_t symbolMask[256] = {};
    int orderLimit = 0;
    ArenaRef rootContext = 0;
    ArenaRef currentContext = 0;
    ArenaRef foundEntry = 0;
    int orderGap = 0;
    int binaryRun = 0;
    int binaryRunStart = 0;
    std::uint8_t binaryHit = 0;
    std::uint32_t lastBinaryProb = 0;
    std::uint8_t maskStamp = 0;
    std::uint8_t maskedCount = 0;
#ifdef VASK_COUNTERS
    ModelCounters counters;
#endif

private:
    inline void code(std::uint32_t low, std::uint32_t high, std::uint32_t total, int costClass) {
        coder_.encodeInterval(low, high, total);
        costCounters_[costClass].charge(low, high, total);
    }
    inline void decode(std::uint32_t low, std::uint32_t high, std::uint32_t total, int costClass) {
        coder_.decodeInterval(low, high, total);
        costCounters_[costClass].charge(low, high, total);
    }

    inline std::uint16_t* binaryProbSlot(ContextNode* ctx) {
        SymbolEntry* e = ctx->inlineEntry();
        int row = countBucket[e->freq - 1];
        int column = ctx->flags + binaryHit + binaryBucket[node(ctx->suffix)->lastIndex] + (binaryRun < 0 ? 32 : 0);
        return &binaryProb[row][column];
    }

    inline EscapeEstimator* selectEscapeEstimator(ContextNode* ctx) {
        unsigned last = ctx->lastIndex;
        int column = ctx->flags + (ctx->totalFreq > 10 * (last + 1) ? 1 : 0) +
                     (2 * last < unsigned(maskedCount) + node(ctx->suffix)->lastIndex ? 2 : 0);
        return &escapeEstimators[countBucket[last + 3] - 4][column];
    }

    static inline void adaptEscapeEstimator(EscapeEstimator* est) {
        unsigned v = est->sum >> est->shift;
        unsigned target = 7 - (v > 40) - (v > 280) - (v > 1020);
        if (target < est->shift) {
            est->sum = static_cast<std::uint16_t>(est->sum >> 1);
            --est->shift;
        } else if (target > est->shift) {
            est->sum = static_cast<std::uint16_t>(est->sum << 1);
            ++est->shift;
        }
        est->count = static_cast<std::uint8_t>(5u << est->shift);
    }

    // After a byte: move straight to the successor at full order, else learn the byte.
    inline void finishSymbol(ArenaRef foundContext) {
        ArenaRef next = entry(foundEntry)->successor;
        if (orderGap == 0 && next >= memory_.unitsBase) {
            currentContext = next;
            return;
        }
        updateAfterSymbol(foundContext);
        if (maskStamp == 0) {
            std::memset(symbolMask, 0, sizeof symbolMask);
            maskStamp = 1;
        }
    }

    UnitAllocator& memory_;
    RangeCoder& coder_;
    CostCounter* costCounters_;
    bool cutoffMode_ = false;
};

}  // namespace vask
