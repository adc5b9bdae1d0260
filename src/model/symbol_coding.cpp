// Coding and decoding one byte: the binary context, the first context tried and the masked
// contexts reached after escapes. The two directions are written out side by side so that each
// reads top to bottom; they must make exactly the same model changes in the same order.
#include "model/context_model.h"

namespace vask {

void ContextModel::encodeByte(int symbol) {
    ContextNode* ctx = node(currentContext);

    if (ctx->lastIndex == 0) {
        SymbolEntry* e = ctx->inlineEntry();
        std::uint16_t* slot = binaryProbSlot(ctx);
        std::uint32_t p = *slot;
        lastBinaryProb = p;
        *slot = static_cast<std::uint16_t>(p - ((p + 64) >> 7));
        if (e->symbol == symbol) {
            code(0, 2 * p, 32768, costBinarySymbol);
            *slot = static_cast<std::uint16_t>(*slot + 128);
            binaryHit = 1;
            if (e->freq < 196) ++e->freq;
            foundEntry = refOf(e);
            ++binaryRun;
            finishSymbol(currentContext);
            return;
        }
        code(2 * p, 32768, 32768, costBinaryEscape);
        symbolMask[e->symbol] = maskStamp;
        maskedCount = 0;
        binaryHit = 0;
        foundEntry = 0;
    } else {
        binaryHit = 0;
        std::uint32_t total = ctx->totalFreq;
        SymbolEntry* entries = entriesOf(ctx);
        SymbolEntry* coded = nullptr;
        if (entries[0].symbol == symbol) {
            std::uint32_t f = entries[0].freq;
            entries[0].freq = static_cast<std::uint8_t>(f + 4);
            ctx->totalFreq = static_cast<std::uint16_t>(ctx->totalFreq + 4);
            code(0, f, total, costUnmaskedRank0);
            coded = entries;
        } else {
            std::uint32_t cum = entries[0].freq;
            int last = ctx->lastIndex;
            for (int i = 1; i <= last; ++i) {
                if (entries[i].symbol == symbol) {
                    std::uint32_t f = entries[i].freq;
                    entries[i].freq = static_cast<std::uint8_t>(f + 4);
                    ctx->totalFreq = static_cast<std::uint16_t>(ctx->totalFreq + 4);
                    coded = &entries[i];
                    if (entries[i].freq > entries[i - 1].freq) {
                        swapEntries(&entries[i], &entries[i - 1]);
                        coded = &entries[i - 1];
                    }
                    code(cum, cum + f, total, costUnmaskedSymbol);
                    break;
                }
                cum += entries[i].freq;
            }
            if (coded == nullptr) {
                maskedCount = ctx->lastIndex;
                for (int i = 0; i <= last; ++i) symbolMask[entries[i].symbol] = maskStamp;
                code(cum, total, total, costUnmaskedEscape);
                foundEntry = 0;
            }
        }
        if (coded != nullptr) {
            if (coded->freq > 124) scaleDownFrequencies(ctx, coded);
            else foundEntry = refOf(coded);
            finishSymbol(currentContext);
            return;
        }
    }

    for (;;) {
        if (ctx->suffix == 0) return;  // no context holds the value: cannot happen for a byte
        ArenaRef ctxRef = ctx->suffix;
        ctx = node(ctxRef);
        ++orderGap;
        if (ctx->lastIndex == maskedCount) continue;

        EscapeEstimator* est;
        std::uint32_t escape;
        if (ctx->lastIndex == 255) {
            est = &fallbackEstimator;
            escape = 1;
        } else {
            est = selectEscapeEstimator(ctx);
            escape = (est->sum >> est->shift) + 1u;
        }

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
            if (escape > 2) est->sum = static_cast<std::uint16_t>(est->sum - escape);
            if (--est->count == 0) adaptEscapeEstimator(est);
            coded->freq = static_cast<std::uint8_t>(coded->freq + 4);
            ctx->totalFreq = static_cast<std::uint16_t>(ctx->totalFreq + 4);
            if (coded->freq > 124) scaleDownFrequencies(ctx, coded);
            else foundEntry = refOf(coded);
            binaryRun = binaryRunStart;
            ++maskStamp;
            code(upTo - f, upTo, sum + escape, costMaskedSymbol);
            finishSymbol(ctxRef);
            return;
        }
        maskedCount = ctx->lastIndex;
        est->sum = static_cast<std::uint16_t>(est->sum + sum);
        code(sum, sum + escape, sum + escape, costMaskedEscape);
    }
}

int ContextModel::decodeByte() {
    ContextNode* ctx = node(currentContext);

    if (ctx->lastIndex == 0) {
        SymbolEntry* e = ctx->inlineEntry();
        std::uint16_t* slot = binaryProbSlot(ctx);
        std::uint32_t p = *slot;
        lastBinaryProb = p;
        *slot = static_cast<std::uint16_t>(p - ((p + 64) >> 7));
        if (coder_.getTarget(32768) < 2 * p) {
            decode(0, 2 * p, 32768, costBinarySymbol);
            *slot = static_cast<std::uint16_t>(*slot + 128);
            binaryHit = 1;
            if (e->freq < 196) ++e->freq;
            foundEntry = refOf(e);
            ++binaryRun;
            int symbol = e->symbol;
            finishSymbol(currentContext);
            return symbol;
        }
        decode(2 * p, 32768, 32768, costBinaryEscape);
        symbolMask[e->symbol] = maskStamp;
        maskedCount = 0;
        binaryHit = 0;
        foundEntry = 0;
    } else {
        binaryHit = 0;
        std::uint32_t total = ctx->totalFreq;
        std::uint32_t target = coder_.getTarget(total);
        SymbolEntry* entries = entriesOf(ctx);
        SymbolEntry* coded = nullptr;
        if (target < entries[0].freq) {
            std::uint32_t f = entries[0].freq;
            entries[0].freq = static_cast<std::uint8_t>(f + 4);
            ctx->totalFreq = static_cast<std::uint16_t>(ctx->totalFreq + 4);
            decode(0, f, total, costUnmaskedRank0);
            coded = entries;
        } else {
            std::uint32_t cum = entries[0].freq;
            int last = ctx->lastIndex;
            for (int i = 1; i <= last; ++i) {
                std::uint32_t f = entries[i].freq;
                if (target < cum + f) {
                    entries[i].freq = static_cast<std::uint8_t>(f + 4);
                    ctx->totalFreq = static_cast<std::uint16_t>(ctx->totalFreq + 4);
                    coded = &entries[i];
                    if (entries[i].freq > entries[i - 1].freq) {
                        swapEntries(&entries[i], &entries[i - 1]);
                        coded = &entries[i - 1];
                    }
                    decode(cum, cum + f, total, costUnmaskedSymbol);
                    break;
                }
                cum += f;
            }
            if (coded == nullptr) {
                maskedCount = ctx->lastIndex;
                for (int i = 0; i <= last; ++i) symbolMask[entries[i].symbol] = maskStamp;
                decode(cum, total, total, costUnmaskedEscape);
                foundEntry = 0;
            }
        }
        if (coded != nullptr) {
            if (coded->freq > 124) scaleDownFrequencies(ctx, coded);
            else foundEntry = refOf(coded);
            int symbol = entry(foundEntry)->symbol;
            finishSymbol(currentContext);
            return symbol;
        }
    }

    std::uint8_t taking[256];
    for (;;) {
        // Only a damaged stream escapes past the root; the caller stops there.
        if (ctx->suffix == 0) return -1;
        ArenaRef ctxRef = ctx->suffix;
        ctx = node(ctxRef);
        ++orderGap;
        if (ctx->lastIndex == maskedCount) continue;

        EscapeEstimator* est;
        std::uint32_t escape;
        if (ctx->lastIndex == 255) {
            est = &fallbackEstimator;
            escape = 1;
        } else {
            est = selectEscapeEstimator(ctx);
            escape = (est->sum >> est->shift) + 1u;
        }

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
            if (escape > 2) est->sum = static_cast<std::uint16_t>(est->sum - escape);
            if (--est->count == 0) adaptEscapeEstimator(est);
            coded->freq = static_cast<std::uint8_t>(coded->freq + 4);
            ctx->totalFreq = static_cast<std::uint16_t>(ctx->totalFreq + 4);
            if (coded->freq > 124) scaleDownFrequencies(ctx, coded);
            else foundEntry = refOf(coded);
            binaryRun = binaryRunStart;
            ++maskStamp;
            decode(upTo - f, upTo, sum + escape, costMaskedSymbol);
            int symbol = entry(foundEntry)->symbol;
            finishSymbol(ctxRef);
            return symbol;
        }
        maskedCount = ctx->lastIndex;
        est->sum = static_cast<std::uint16_t>(est->sum + sum);
        decode(sum, sum + escape, sum + escape, costMaskedEscape);
    }
}

}  // namespace vask
