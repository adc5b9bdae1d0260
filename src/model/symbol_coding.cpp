// Coding and decoding one byte: the binary context, the first context tried and the masked
// contexts reached after escapes. The two directions are written out side by side so that each
// reads top to bottom; they must make exactly the same model changes in the same order.
#include "model/context_model.h"

namespace vask {

void ContextModel::encodeByte(int symbol) {
    ContextNode* ctx = node(currentContext);

    if (ctx->lastIndex == 0) {
        SymbolEntry* e = ctx->inlineEntry();
        std::uint32_t p;
        std::uint16_t* slot = takeBinaryProb(ctx, p);
        if (e->symbol == symbol) {
            code(0, 2 * p, 32768, costBinarySymbol);
            learnBinaryHit(slot, e);
            finishSymbol(currentContext);
            return;
        }
        code(2 * p, 32768, 32768, costBinaryEscape);
        learnBinaryEscape(e);
    } else {
        prefetchSuffix(ctx);
        binaryHit = 0;
        std::uint32_t total = ctx->totalFreq;
        SymbolEntry* entries = entriesOf(ctx);
        SymbolEntry* coded = nullptr;
        if (entries[0].symbol == symbol) {
            std::uint32_t f = entries[0].freq;
            raiseFrequency(ctx, entries);
            code(0, f, total, costUnmaskedRank0);
            coded = entries;
        } else {
            std::uint32_t cum = entries[0].freq;
            int last = ctx->lastIndex;
            for (int i = 1; i <= last; ++i) {
                if (entries[i].symbol == symbol) {
                    std::uint32_t f = entries[i].freq;
                    coded = raiseFirstContextEntry(ctx, entries, i);
                    code(cum, cum + f, total, costUnmaskedSymbol);
                    break;
                }
                cum += entries[i].freq;
            }
            if (coded == nullptr) {
                learnFirstContextEscape(ctx, entries);
                code(cum, total, total, costUnmaskedEscape);
            }
        }
        if (coded != nullptr) {
            settleCodedEntry(ctx, coded);
            finishSymbol(currentContext);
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
        SymbolEntry* const end = entries + ctx->lastIndex + 1;
        // The byte is never excluded here (it would have been coded where it was excluded), so
        // the scan needs no mask test to recognise it, and after it no symbol test at all.
        std::uint8_t* const mask = symbolMask;
        const std::uint8_t stamp = maskStamp;
        std::uint32_t sum = 0, f = 0, upTo = 0;
        SymbolEntry* coded = nullptr;
        SymbolEntry* e = entries;
        for (; e != end && e->symbol != symbol; ++e) sum += freqIfFresh(mask, stamp, e);
        if (e != end) {
            coded = e++;
            f = coded->freq;
            upTo = sum += f;
        }
#pragma GCC unroll 4
        for (; e != end; ++e) sum += freqIfFresh(mask, stamp, e);

        if (coded != nullptr) {
            learnMaskedHit(ctx, coded, est, escape);
            code(upTo - f, upTo, sum + escape, costMaskedSymbol);
            finishSymbol(ctxRef);
            return;
        }
        excludeAll(mask, stamp, entries, end);
        learnMaskedEscape(ctx, est, sum);
        code(sum, sum + escape, sum + escape, costMaskedEscape);
    }
}

int ContextModel::decodeByte() {
    ContextNode* ctx = node(currentContext);

    if (ctx->lastIndex == 0) {
        SymbolEntry* e = ctx->inlineEntry();
        std::uint32_t p;
        std::uint16_t* slot = takeBinaryProb(ctx, p);
        if (coder_.targetBelow(2 * p, 32768)) {
            decode(0, 2 * p, 32768);
            learnBinaryHit(slot, e);
            int symbol = e->symbol;
            finishSymbol(currentContext);
            return symbol;
        }
        decode(2 * p, 32768, 32768);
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
            const std::uint32_t target = coder_.getTarget(total);
            std::uint32_t cum = entries[0].freq;
            int last = ctx->lastIndex;
            for (int i = 1; i <= last; ++i) {
                std::uint32_t f = entries[i].freq;
                if (target < cum + f) {
                    coded = raiseFirstContextEntry(ctx, entries, i);
                    decode(cum, cum + f, total);
                    break;
                }
                cum += f;
            }
            if (coded == nullptr) {
                learnFirstContextEscape(ctx, entries);
                decode(cum, total, total);
            }
        }
        if (coded != nullptr) {
            settleCodedEntry(ctx, coded);
            int symbol = entry(foundEntry)->symbol;
            finishSymbol(currentContext);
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
        SymbolEntry* const end = entries + ctx->lastIndex + 1;
        std::uint8_t* const mask = symbolMask;
        const std::uint8_t stamp = maskStamp;
        std::uint32_t sum = 0;
#pragma GCC unroll 4
        for (const SymbolEntry* e = entries; e != end; ++e) sum += freqIfFresh(mask, stamp, e);

        std::uint32_t target = coder_.getTarget(sum + escape);
        if (target < sum) {
            // The same sums again, up to the entry whose slot holds the target.
            std::uint32_t upTo = 0, f = 0;
            SymbolEntry* coded = entries;
            for (;; ++coded) {
                f = freqIfFresh(mask, stamp, coded);
                upTo += f;
                if (upTo > target) break;
            }
            learnMaskedHit(ctx, coded, est, escape);
            decode(upTo - f, upTo, sum + escape);
            int symbol = entry(foundEntry)->symbol;
            finishSymbol(ctxRef);
            return symbol;
        }
        excludeAll(mask, stamp, entries, end);
        learnMaskedEscape(ctx, est, sum);
        decode(sum, sum + escape, sum + escape);
    }
}

}  // namespace vask
