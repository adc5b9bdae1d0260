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

        SymbolEntry* entries = entriesOf(ctx);
        int last = ctx->lastIndex;
        std::uint32_t sum = 0, f = 0, upTo = 0;
        SymbolEntry* coded = nullptr;
        for (int i = 0; i <= last; ++i) {
            std::uint8_t s = entries[i].symbol;
            if (symbolMask[s] == maskStamp) continue;
            symbolMask[s] = maskStamp;
            sum += entries[i].freq;
            if (s == symbol) {
                coded = &entries[i];
                f = entries[i].freq;
                upTo = sum;
            }
        }

        if (coded != nullptr) {
            learnMaskedHit(ctx, coded, est, escape);
            code(upTo - f, upTo, sum + escape, costMaskedSymbol);
            finishSymbol(ctxRef);
            return;
        }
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
        if (coder_.getTarget(32768) < 2 * p) {
            decode(0, 2 * p, 32768, costBinarySymbol);
            learnBinaryHit(slot, e);
            int symbol = e->symbol;
            finishSymbol(currentContext);
            return symbol;
        }
        decode(2 * p, 32768, 32768, costBinaryEscape);
        learnBinaryEscape(e);
    } else {
        binaryHit = 0;
        std::uint32_t total = ctx->totalFreq;
        std::uint32_t target = coder_.getTarget(total);
        SymbolEntry* entries = entriesOf(ctx);
        SymbolEntry* coded = nullptr;
        if (target < entries[0].freq) {
            std::uint32_t f = entries[0].freq;
            raiseFrequency(ctx, entries);
            decode(0, f, total, costUnmaskedRank0);
            coded = entries;
        } else {
            std::uint32_t cum = entries[0].freq;
            int last = ctx->lastIndex;
            for (int i = 1; i <= last; ++i) {
                std::uint32_t f = entries[i].freq;
                if (target < cum + f) {
                    coded = raiseFirstContextEntry(ctx, entries, i);
                    decode(cum, cum + f, total, costUnmaskedSymbol);
                    break;
                }
                cum += f;
            }
            if (coded == nullptr) {
                learnFirstContextEscape(ctx, entries);
                decode(cum, total, total, costUnmaskedEscape);
            }
        }
        if (coded != nullptr) {
            settleCodedEntry(ctx, coded);
            int symbol = entry(foundEntry)->symbol;
            finishSymbol(currentContext);
            return symbol;
        }
    }

    std::uint8_t taking[256];
    ArenaRef ctxRef = 0;
    for (;;) {
        ctx = nextMaskedContext(ctx, ctxRef);
        // Only a damaged stream escapes past the root; the caller stops there.
        if (ctx == nullptr) return -1;

        std::uint32_t escape;
        EscapeEstimator* est = maskedEscapeEstimator(ctx, escape);

        SymbolEntry* entries = entriesOf(ctx);
        int last = ctx->lastIndex;
        int listed = 0;
        std::uint32_t sum = 0;
        for (int i = 0; i <= last; ++i) {
            std::uint8_t s = entries[i].symbol;
            if (symbolMask[s] == maskStamp) continue;
            symbolMask[s] = maskStamp;
            sum += entries[i].freq;
            taking[listed++] = static_cast<std::uint8_t>(i);
        }

        std::uint32_t target = coder_.getTarget(sum + escape);
        if (target < sum) {
            std::uint32_t upTo = 0, f = 0;
            SymbolEntry* coded = nullptr;
            for (int j = 0; j < listed; ++j) {
                coded = &entries[taking[j]];
                f = coded->freq;
                upTo += f;
                if (upTo > target) break;
            }
            learnMaskedHit(ctx, coded, est, escape);
            decode(upTo - f, upTo, sum + escape, costMaskedSymbol);
            int symbol = entry(foundEntry)->symbol;
            finishSymbol(ctxRef);
            return symbol;
        }
        learnMaskedEscape(ctx, est, sum);
        decode(sum, sum + escape, sum + escape, costMaskedEscape);
    }
}

}  // namespace vask
