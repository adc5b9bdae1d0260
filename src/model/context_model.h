// The context model: a tree of contexts up to the order limit, coded through binary contexts,
// the first context tried and masked contexts after escapes, then updated with every byte.
// Encoder and decoder run the very same steps, so every constant and order of updates here is
// part of the file format.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "rangecoder/range_coder.h"
#include "memory/unit_allocator.h"
#include "model/masked_scan.h"
#include "model/model_records.h"
#include "vask/vask_types.hpp"

namespace vask {

class PruningLookahead;

// How often the memory-full paths ran: counted in every build (a few increments off the per-byte
// path), read by the tests and tools/find_dangling.
struct ModelCounters {
    std::uint64_t restarts = 0;
    std::uint64_t cutoffs = 0;
    std::uint64_t pruningPasses = 0;
    std::uint64_t danglingRestarts = 0;
    std::uint64_t rescales = 0;
};

// What the contexts that escaped over a byte need to know to give it an entry.
struct LearnedSymbol {
    std::uint8_t symbol;
    std::uint32_t codedFreq;       // its frequency where it was coded, after that coding
    std::uint32_t foundLastIndex;  // the lastIndex of the context where it was coded
    std::uint32_t othersFreq;      // that context's total without the coded entry
    ArenaRef successorLink;        // successor of the new entries
};

class ContextModel {
public:
    ContextModel(UnitAllocator& memory, RangeCoder& coder, CostCounter* costCounters)
        : memory_(memory), coder_(coder), costCounters_(costCounters) {}

    void start(int order, bool cutoffMode) {
        cutoffMode_ = cutoffMode;
        base_ = memory_.base();
        resetModel(order);
    }

    void encodeByte(int symbol);
    // The decoded byte, or -1 when the stream escapes past the root context.
    int decodeByte();
#ifdef VASK_WIDE_SCAN
    // The same coding with the masked contexts scanned by WideScan: only where
    // wideScanAvailable(), and the same choice for a whole run.
    void encodeByteWide(int symbol);
    int decodeByteWide();
#endif

    void resetModel(int order);
    void scaleDownFrequencies(ContextNode* ctx, SymbolEntry* coded);
#ifdef VASK_WIDE_SCAN
    void scaleDownFrequenciesWide(ContextNode* ctx, SymbolEntry* coded);
#endif
    void updateAfterSymbol(ArenaRef foundContext);
#ifdef VASK_WIDE_SCAN
    void updateAfterSymbolWide(ArenaRef foundContext);
#endif
    // The update's steps, instantiated with the scan of the coding (used in model_update.cpp only).
    template <class Scan>
    ArenaRef buildSuccessorContexts(bool skipFirst, SymbolEntry* p, ArenaRef pc);
    template <class Scan>
    ArenaRef resolveNullSuccessor(SymbolEntry* p, ArenaRef foundContext);
    void handleMemoryFull(ArenaRef stop);
    void applyMemoryFullPolicy(ArenaRef stop);
    ArenaRef pruneContext(ArenaRef x, int depth);
    void pruneEntry(SymbolEntry* e, int depth);
    // After a pruning pass: true when every context the pass kept has a kept suffix.
    bool suffixesKept() const;
    // Full structural check of model and allocator (tests and fuzzing); false on any breach.
    bool checkIntegrity() const;

    ContextNode* node(ArenaRef ref) const { return reinterpret_cast<ContextNode*>(base_ + ref); }
    SymbolEntry* entry(ArenaRef ref) const { return reinterpret_cast<SymbolEntry*>(base_ + ref); }
    SymbolEntry* entriesOf(const ContextNode* c) const { return entry(c->entries); }
    ArenaRef refOf(const void* p) const {
        return static_cast<ArenaRef>(static_cast<const std::uint8_t*>(p) - base_);
    }

    // The context the next byte is coded in first, the root of the tree and the order limit.
    ArenaRef current() const { return currentContext; }
    ArenaRef root() const { return rootContext; }
    int order() const { return orderLimit; }

    ModelCounters counters;

private:
    friend struct ModelTestAccess;  // the tests' view of the state, in tests/support

    // The adaptive state and where the coding stands.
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
    // One body for each direction, instantiated once per masked scan.
    template <class Scan>
    void encodeWith(int symbol);
    template <class Scan>
    int decodeWith();
    template <class Scan>
    void updateWith(ArenaRef foundContext);
    template <class Scan>
    void scaleDownWith(ContextNode* ctx, SymbolEntry* coded);

    inline void code(std::uint32_t low, std::uint32_t high, std::uint32_t total, int costClass) {
        coder_.encodeInterval(low, high, total);
        costCounters_[costClass].charge(low, high, total);
    }
    // Nothing reports the cost counters after decompression, so the decoder leaves them alone:
    // two divisions less per coded event.
    inline void decode(std::uint32_t low, std::uint32_t high, std::uint32_t total) {
        coder_.decodeInterval(low, high, total);
    }

    inline std::uint16_t* binaryProbSlot(ContextNode* ctx) {
        SymbolEntry* e = ctx->inlineEntry();
        int row = countBucket[e->freq - 1];
        int column = ctx->flags + binaryHit + binaryBucket[node(ctx->suffix)->lastIndex] + (binaryRun < 0 ? binaryColdColumns : 0);
        return &binaryProb[row][column];
    }

    inline EscapeEstimator* selectEscapeEstimator(ContextNode* ctx) {
        unsigned last = ctx->lastIndex;
        int column = ctx->flags + (ctx->totalFreq > denseFreqPerSymbol * (last + 1) ? 1 : 0) +
                     (2 * last < unsigned(maskedCount) + node(ctx->suffix)->lastIndex ? 2 : 0);
        return &escapeEstimators[countBucket[last + 3] - 4][column];
    }

    static inline void adaptEscapeEstimator(EscapeEstimator* est) {
        unsigned v = est->sum >> est->shift;
        unsigned target = estimatorShiftMax - (v > estimatorMeanSteps[0]) - (v > estimatorMeanSteps[1]) -
                          (v > estimatorMeanSteps[2]);
        if (target < est->shift) {
            est->sum = static_cast<std::uint16_t>(est->sum >> 1);
            --est->shift;
        } else if (target > est->shift) {
            est->sum = static_cast<std::uint16_t>(est->sum << 1);
            ++est->shift;
        }
        est->count = static_cast<std::uint8_t>(estimatorPeriodUnit << est->shift);
    }

    // The model changes of each coding outcome, shared by both directions; the slot itself is
    // coded by the caller with the values from before these changes.
    // A binary context's probability p: remembered, and lowered in the table for either outcome.
    inline std::uint16_t* takeBinaryProb(ContextNode* ctx, std::uint32_t& p) {
        std::uint16_t* slot = binaryProbSlot(ctx);
        p = *slot;
        lastBinaryProb = p;
        *slot = static_cast<std::uint16_t>(p - ((p + (1u << (binaryDecayShift - 1))) >> binaryDecayShift));
        return slot;
    }

    inline void learnBinaryHit(std::uint16_t* slot, SymbolEntry* e) {
        *slot = static_cast<std::uint16_t>(*slot + binaryHitGain);
        binaryHit = 1;
        if (e->freq < binaryHitFreqCap) ++e->freq;
        foundEntry = refOf(e);
        ++binaryRun;
    }

    inline void learnBinaryEscape(const SymbolEntry* e) {
        symbolMask[e->symbol] = maskStamp;
        maskedCount = 0;
        binaryHit = 0;
        foundEntry = 0;
    }

    static inline void raiseFrequency(ContextNode* ctx, SymbolEntry* e) {
        e->freq = static_cast<std::uint8_t>(e->freq + codedFreqStep);
        ctx->totalFreq = static_cast<std::uint16_t>(ctx->totalFreq + codedFreqStep);
    }

    // Entry i (i >= 1) of the first context was coded: raise it and let it pass its neighbour
    // once when it is now more frequent. Returns the entry's new place.
    static inline SymbolEntry* raiseFirstContextEntry(ContextNode* ctx, SymbolEntry* entries, int i) {
        raiseFrequency(ctx, &entries[i]);
        if (entries[i].freq > entries[i - 1].freq) {
            swapEntries(&entries[i], &entries[i - 1]);
            return &entries[i - 1];
        }
        return &entries[i];
    }

    inline void learnFirstContextEscape(const ContextNode* ctx, const SymbolEntry* entries) {
        const int last = ctx->lastIndex;
        maskedCount = static_cast<std::uint8_t>(last);
        excludeAll(symbolMask, maskStamp, entries, entries + last + 1);
        foundEntry = 0;
    }

    template <class Scan>
    inline void settleCodedEntry(ContextNode* ctx, SymbolEntry* coded) {
        if (coded->freq <= rescaleAbove) foundEntry = refOf(coded);
#ifdef VASK_WIDE_SCAN
        else if constexpr (std::is_same_v<Scan, WideScan>) scaleDownFrequenciesWide(ctx, coded);
#endif
        else scaleDownFrequencies(ctx, coded);
    }

    // The suffix is read after the coding of a byte that does not escape too (the update raises
    // the byte there), so it is worth fetching while the context's own entries are scanned.
    inline void prefetchSuffix(const ContextNode* ctx) const { __builtin_prefetch(node(ctx->suffix)); }
    // Of the next context an escape leads to; harmless when that context is binary.
    inline void prefetchSuffixEntries(const ContextNode* ctx) const {
        __builtin_prefetch(entriesOf(node(ctx->suffix)));
    }

    // Steps down the suffix chain to the next context that can hold a value not yet excluded;
    // every step, skipped ones included, counts in orderGap. Null past the root.
    inline ContextNode* nextMaskedContext(ContextNode* ctx, ArenaRef& ref) {
        for (;;) {
            if (ctx->suffix == 0) return nullptr;
            ref = ctx->suffix;
            ctx = node(ref);
            ++orderGap;
            if (ctx->lastIndex != maskedCount) return ctx;
        }
    }

    // A masked context's entries are excluded in a pass of their own, and only on an escape
    // (after a hit the stamp moves on). The stamp comes in as a value, or it would be read again
    // after every byte store.
    static inline void excludeAll(std::uint8_t* mask, std::uint8_t stamp, const SymbolEntry* e, const SymbolEntry* end) {
#pragma GCC unroll 8
        for (; e != end; ++e) mask[e->symbol] = stamp;
    }

    // A context with all 256 symbols escapes with frequency 1; the others ask their estimator.
    inline EscapeEstimator* maskedEscapeEstimator(ContextNode* ctx, std::uint32_t& escape) {
        if (ctx->lastIndex == 255) {
            escape = 1;
            return &fallbackEstimator;
        }
        EscapeEstimator* est = selectEscapeEstimator(ctx);
        escape = (est->sum >> est->shift) + 1u;
        return est;
    }

    template <class Scan>
    inline void learnMaskedHit(ContextNode* ctx, SymbolEntry* coded, EscapeEstimator* est, std::uint32_t escape) {
        if (escape > 2) est->sum = static_cast<std::uint16_t>(est->sum - escape);
        if (--est->count == 0) adaptEscapeEstimator(est);
        raiseFrequency(ctx, coded);
        settleCodedEntry<Scan>(ctx, coded);
        binaryRun = binaryRunStart;
        ++maskStamp;
    }

    inline void learnMaskedEscape(const ContextNode* ctx, EscapeEstimator* est, std::uint32_t sum) {
        maskedCount = ctx->lastIndex;
        est->sum = static_cast<std::uint16_t>(est->sum + sum);
    }

    // After a byte: move straight to the successor at full order, else learn the byte.
    template <class Scan>
    inline void finishSymbol(ArenaRef foundContext) {
        ArenaRef next = entry(foundEntry)->successor;
        if (orderGap == 0 && next >= memory_.unitsBase()) {
            currentContext = next;
            return;
        }
#ifdef VASK_WIDE_SCAN
        if constexpr (std::is_same_v<Scan, WideScan>) updateAfterSymbolWide(foundContext);
        else
#endif
            updateAfterSymbol(foundContext);
        if (maskStamp == 0) {
            std::memset(symbolMask, 0, sizeof symbolMask);
            maskStamp = 1;
        }
    }

    // The steps of updateAfterSymbol and buildSuccessorContexts, defined (and expanded) where
    // those two are.
    template <class Scan>
    inline SymbolEntry* raiseInSuffix(const ContextNode* found, std::uint8_t symbol, std::uint32_t codedFreq);
    template <class Scan>
    inline ArenaRef findOrBuildSuccessor(SymbolEntry* coded, SymbolEntry* suffixEntry, ArenaRef foundContext);
    // Widens a binary context or grows a full entry block; false after a memory-full event.
    inline bool makeRoomForSymbol(ArenaRef ref, ContextNode* ctx, std::uint32_t foundLastIndex,
                                  std::uint32_t& baseTotal);
    // False when a memory-full event stopped the walk.
    inline bool addToEscapedContexts(ArenaRef foundContext, const LearnedSymbol& learned);
    // Lists the entries whose successor is still the found text position, from pc's suffix up;
    // returns the context the new chain will hang from.
    template <class Scan>
    inline ArenaRef climbToSuccessor(bool skipFirst, SymbolEntry* suffixEntry, ArenaRef pc, ArenaRef* list,
                                     int& listed);
    template <class Scan>
    inline std::uint32_t successorStartFrequency(ArenaRef pc, std::uint8_t next);

    // The steps of the cutoff and of a pruning pass.
    void restartModel();
    void narrowNewestPairs(ArenaRef stop);
    bool pruneUntilThreeQuartersUsed(std::uint32_t quarter);
    bool pruneBinaryContext(ArenaRef x, ContextNode* record, int depth);
    bool pruneEntries(ArenaRef x, ContextNode* record, int depth);
    int pruneEachEntry(ContextNode* record, int depth);
    void turnBinary(ContextNode* record, int units);
    void keepEntries(ContextNode* record, int lastKept, int units);
    ArenaRef settleKeptContext(ArenaRef x, ContextNode* record);

    // One bit per unit of the arena, counted down from its end, marks the contexts a pruning
    // pass keeps: every context it keeps is reachable, and only those.
    void startKeptMarks();
    std::size_t unitIndex(ArenaRef ref) const { return (memory_.arenaSize() - ref) / unitSize; }
    // Marks only while a pass has set the marks up (pruneContext may also be run on its own).
    void markKept(ArenaRef ref) {
        std::size_t i = unitIndex(ref);
        if (i / 64 < keptMarks_.size()) keptMarks_[i / 64] |= std::uint64_t{1} << (i % 64);
    }
    bool isKept(ArenaRef ref) const { return (keptMarks_[unitIndex(ref) / 64] >> (unitIndex(ref) % 64)) & 1; }

    std::vector<std::uint64_t> keptMarks_;
    PruningLookahead* lookahead_ = nullptr;  // set during a pruning pass
    UnitAllocator& memory_;
    // The arena's base, read from memory_ at each start: one load less on every record access
    // (the arena's byte stores would otherwise make the compiler fetch it through memory_ again).
    std::uint8_t* base_ = nullptr;
    RangeCoder& coder_;
    CostCounter* costCounters_;
    bool cutoffMode_ = false;
};

}  // namespace vask
