// Frequency rescaling: when a coded symbol's frequency passes rescaleAbove the context's frequencies are
// halved, kept sorted, rare symbols forgotten, and the coded symbol boosted back to its share.
#include "model/context_model.h"

namespace vask {

template <class Scan>
[[gnu::always_inline]] inline void ContextModel::scaleDownWith(ContextNode* ctx, SymbolEntry* coded) {
    ++counters.rescales;
    const int adder = orderGap != 0 ? 1 : 0;
    ctx->flags &= flagRescaled | flagHighLast;

    SymbolEntry* entries = entriesOf(ctx);
    if (coded != entries) {
        SymbolEntry moved = *coded;
        std::memmove(entries + 1, entries, static_cast<std::size_t>(coded - entries) * sizeof(SymbolEntry));
        entries[0] = moved;
    }

    const int first = entries[0].freq;
    const int totalBefore = ctx->totalFreq;
    int escapeCount = totalBefore - first;
    entries[0].freq = static_cast<std::uint8_t>((first + adder) >> 1);

    // The halving first, in a pass of its own; then the re-sort, which only moves entries
    // already passed. Total and flags are gathered in locals: every entry store could otherwise
    // change them.
    const int last = ctx->lastIndex;
    const Halving halving = Scan::halveFrequencies(entries + 1, last, adder);
    escapeCount -= static_cast<int>(halving.before);
    std::uint32_t halvedTotal = entries[0].freq + halving.after;
    const std::uint8_t flags = static_cast<std::uint8_t>(ctx->flags | (halving.highSymbols ? flagHighSymbols : 0));
    for (int i = 1; i <= last; ++i) {
        const std::uint8_t halved = entries[i].freq;
        if (halved > entries[i - 1].freq) {
            // Insertion: find the place first, then move the run in one copy. Entries 0..i-1
            // are in order, so the place (the first entry below the halved one) is found by
            // halving the range: in wide contexts the entry may move far.
            SymbolEntry moving = entries[i];
            int j = 0;
            for (int below = i - 1; j < below;) {
                const int middle = (j + below) >> 1;
                if (entries[middle].freq < halved) below = middle;
                else j = middle + 1;
            }
            std::memmove(entries + j + 1, entries + j, static_cast<std::size_t>(i - j) * sizeof(SymbolEntry));
            entries[j] = moving;
        }
    }
    ctx->totalFreq = static_cast<std::uint16_t>(halvedTotal);
    ctx->flags = flags;

    if (entries[last].freq == 0) {
        int zeros = 0;
        while (entries[last - zeros].freq == 0) ++zeros;
        escapeCount += zeros;
        int oldUnits = (last + 2) >> 1;
        ctx->lastIndex = static_cast<std::uint8_t>(last - zeros);
        if (ctx->lastIndex == 0) {
            ctx->flags &= flagHighSymbols | flagHighLast;
            int f = (2 * entries[0].freq + escapeCount - 1) / escapeCount;
            SymbolEntry single = entries[0];
            single.freq = static_cast<std::uint8_t>(f > rescaledSingleCap ? rescaledSingleCap : f);
            ArenaRef block = ctx->entries;
            *ctx->inlineEntry() = single;
            memory_.releaseBlock(block, oldUnits);
            foundEntry = refOf(ctx->inlineEntry());
            return;
        }
        ctx->entries = memory_.shrinkBlock(ctx->entries, oldUnits, (ctx->lastIndex + 2) >> 1);
        entries = entriesOf(ctx);
    }

    ctx->totalFreq = static_cast<std::uint16_t>(ctx->totalFreq + ((escapeCount + 1) >> 1));

    int boost;
    if (orderGap == 0 && (ctx->flags & flagRescaled)) {
        boost = rescaleBoostMin;
    } else {
        const int total = ctx->totalFreq;
        const int sum = totalBefore - escapeCount;
        const int halvedFirst = entries[0].freq;
        boost = (first * total - sum * halvedFirst + (sum - first) - 1) / (sum - first);
        // Compared unsigned: a negative quotient takes the upper limit.
        std::uint32_t u = static_cast<std::uint32_t>(boost);
        boost = u < rescaleBoostMin ? rescaleBoostMin : u >= rescaleBoostMax ? rescaleBoostMax : boost;
    }
    entries[0].freq = static_cast<std::uint8_t>(entries[0].freq + boost);
    ctx->totalFreq = static_cast<std::uint16_t>(ctx->totalFreq + boost);
    ctx->flags |= flagRescaled;
    foundEntry = refOf(entries);
}

void ContextModel::scaleDownFrequencies(ContextNode* ctx, SymbolEntry* coded) { scaleDownWith<EntryScan>(ctx, coded); }

#ifdef VASK_WIDE_SCAN
VASK_WIDE_TARGET void ContextModel::scaleDownFrequenciesWide(ContextNode* ctx, SymbolEntry* coded) {
    scaleDownWith<WideScan>(ctx, coded);
}
#endif

}  // namespace vask
