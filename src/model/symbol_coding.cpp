// Coding and decoding one byte: the binary context, the first context tried and the masked
// contexts reached after escapes. The two directions are written out side by side so that each
// reads top to bottom; they must make exactly the same model changes in the same order.
#include "model/context_model.h"

namespace vask {

template <class Scan>
[[gnu::always_inline]] inline void ContextModel::encodeWith(int symbol) {
    ContextNode* ctx = node(currentContext);

    if (ctx->lastIndex == 0) {
        SymbolEntry* e = ctx->inlineEntry();
        std::uint32_t p;
        std::uint16_t* slot = takeBinaryProb(ctx, p);
        if (e->symbol == symbol) {
            // A hit takes the range from 0 to 2 * p and an escape the rest up to
            // binaryCodingTotal: with p = 100, the hit is 0 to 200.
            code(0, 2 * p, binaryCodingTotal, costBinarySymbol);
            learnBinaryHit(slot, e);
            finishSymbol<Scan>(currentContext);
            return;
        }
        code(2 * p, binaryCodingTotal, binaryCodingTotal, costBinaryEscape);
        // There is no return here: an escape goes on into the masked loop below.
        learnBinaryEscape(e);
    } else {
        prefetchSuffix(ctx);
        binaryHit = 0;
        std::uint32_t total = ctx->totalFreq;
        SymbolEntry* entries = entriesOf(ctx);
        SymbolEntry* coded = nullptr;
        if (entries[0].symbol == symbol) {
            // Total and frequency are read before raiseFrequency changes them, because the decoder
            // has only the old values when it picks its range.
            std::uint32_t f = entries[0].freq;
            raiseFrequency(ctx, entries);
            code(0, f, total, costUnmaskedRank0);
            coded = entries;
        } else {
            // The first entry was ruled out above, so an index above 0 is a hit and anything else
            // an escape. For frequencies 6, 3, 2 and total 14 the third entry takes 9 to 11; a
            // miss leaves below at 11, so the escape takes 11 to 14.
            const FirstScan found = Scan::findUnmasked(entries, ctx->lastIndex + 1, static_cast<std::uint8_t>(symbol));
            const std::uint32_t cum = found.below;
            if (found.index > 0) {
                std::uint32_t f = entries[found.index].freq;
                coded = raiseFirstContextEntry(ctx, entries, found.index);
                code(cum, cum + f, total, costUnmaskedSymbol);
            } else {
                learnFirstContextEscape(ctx, entries);
                code(cum, total, total, costUnmaskedEscape);
            }
        }
        if (coded != nullptr) {
            settleCodedEntry<Scan>(ctx, coded);
            finishSymbol<Scan>(currentContext);
            return;
        }
    }

    ArenaRef ctxRef = 0;
    for (;;) {
        ctx = nextMaskedContext(ctx, ctxRef);
        if (ctx == nullptr) return;  // no context holds the value: cannot happen for a byte

        std::uint32_t escape;
        EscapeEstimator* est = maskedEscapeEstimator(ctx, escape);
        prefetchSuffixEntries(ctx);

        SymbolEntry* entries = entriesOf(ctx);
        const int count = ctx->lastIndex + 1;
        // Only entries not yet excluded count: with fresh frequencies 4, 3, 2 and escape 5, the
        // second gets upTo 7 and so the range 4 to 7 of 14, while an escape gets 9 to 14.
        const SymbolScan found = Scan(symbolMask, maskStamp).findSymbol(entries, count, static_cast<std::uint8_t>(symbol));
        SymbolEntry* const coded = found.coded;
        const std::uint32_t sum = found.sum;

        if (coded != nullptr) {
            // The old frequency is kept, since learnMaskedHit may change the entry before the
            // range is coded.
            const std::uint32_t f = coded->freq;
            learnMaskedHit<Scan>(ctx, coded, est, escape);
            code(found.upTo - f, found.upTo, sum + escape, costMaskedSymbol);
            finishSymbol<Scan>(ctxRef);
            return;
        }
        // Exclusion must follow the scan: done earlier, this context's own symbols would drop out
        // of the sum.
        excludeAll(symbolMask, maskStamp, entries, entries + count);
        learnMaskedEscape(ctx, est, sum);
        code(sum, sum + escape, sum + escape, costMaskedEscape);
    }
}

template <class Scan>
[[gnu::always_inline]] inline int ContextModel::decodeWith() {
    ContextNode* ctx = node(currentContext);

    if (ctx->lastIndex == 0) {
        SymbolEntry* e = ctx->inlineEntry();
        std::uint32_t p;
        std::uint16_t* slot = takeBinaryProb(ctx, p);
        // targetBelow only picks the side; decode then takes in the same range the encoder coded.
        if (coder_.targetBelow(2 * p, binaryCodingTotal)) {
            decode(0, 2 * p, binaryCodingTotal);
            learnBinaryHit(slot, e);
            // The symbol must be read before finishSymbol moves the model on.
            int symbol = e->symbol;
            finishSymbol<Scan>(currentContext);
            return symbol;
        }
        decode(2 * p, binaryCodingTotal, binaryCodingTotal);
        learnBinaryEscape(e);
    } else {
        prefetchSuffix(ctx);
        binaryHit = 0;
        std::uint32_t total = ctx->totalFreq;
        SymbolEntry* entries = entriesOf(ctx);
        SymbolEntry* coded = nullptr;
        if (coder_.targetBelow(entries[0].freq, total)) {
            std::uint32_t f = entries[0].freq;
            raiseFrequency(ctx, entries);
            decode(0, f, total);
            coded = entries;
        } else {
            // With frequencies 6, 3, 2 and total 14, targets 9 and 10 fall to the third entry and
            // 11 to 13 to the escape.
            const std::uint32_t target = coder_.getTarget(total);
            const FirstScan found = Scan::findUnmaskedTarget(entries, ctx->lastIndex + 1, target);
            const std::uint32_t cum = found.below;
            if (found.index > 0) {
                std::uint32_t f = entries[found.index].freq;
                coded = raiseFirstContextEntry(ctx, entries, found.index);
                decode(cum, cum + f, total);
            } else {
                learnFirstContextEscape(ctx, entries);
                decode(cum, total, total);
            }
        }
        if (coded != nullptr) {
            settleCodedEntry<Scan>(ctx, coded);
            // Read through foundEntry, not coded: settling may rescale the context, which moves
            // the entry and sets foundEntry anew.
            int symbol = entry(foundEntry)->symbol;
            finishSymbol<Scan>(currentContext);
            return symbol;
        }
    }

    ArenaRef ctxRef = 0;
    for (;;) {
        ctx = nextMaskedContext(ctx, ctxRef);
        // Only a damaged stream escapes past the root; the caller stops there.
        if (ctx == nullptr) return -1;

        std::uint32_t escape;
        EscapeEstimator* est = maskedEscapeEstimator(ctx, escape);
        prefetchSuffixEntries(ctx);

        SymbolEntry* entries = entriesOf(ctx);
        const int count = ctx->lastIndex + 1;
        Scan scan(symbolMask, maskStamp);
        const std::uint32_t sum = scan.sumFresh(entries, count);

        // The sum must be known first, since the target is drawn from sum + escape; a target below
        // the sum is a hit and the rest is the escape.
        std::uint32_t target = coder_.getTarget(sum + escape);
        if (target < sum) {
            const TargetScan found = scan.findTarget(entries, target);
            learnMaskedHit<Scan>(ctx, found.coded, est, escape);
            // found.freq is the value from the scan; the entry itself may already have been raised
            // by learnMaskedHit.
            decode(found.upTo - found.freq, found.upTo, sum + escape);
            int symbol = entry(foundEntry)->symbol;
            finishSymbol<Scan>(ctxRef);
            return symbol;
        }
        excludeAll(symbolMask, maskStamp, entries, entries + count);
        learnMaskedEscape(ctx, est, sum);
        decode(sum, sum + escape, sum + escape);
    }
}

// Both scan types run the same body, so they must give the same entries and sums, or data coded
// with one could not be decoded with the other.
void ContextModel::encodeByte(int symbol) { encodeWith<EntryScan>(symbol); }
int ContextModel::decodeByte() { return decodeWith<EntryScan>(); }

#ifdef VASK_WIDE_SCAN
VASK_WIDE_TARGET void ContextModel::encodeByteWide(int symbol) { encodeWith<WideScan>(symbol); }
VASK_WIDE_TARGET int ContextModel::decodeByteWide() { return decodeWith<WideScan>(); }
#endif

}  // namespace vask
