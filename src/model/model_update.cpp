// The model update after each byte: raise the byte in the suffix, append it to the text, find or
// build the context that follows it, and give every longer context that escaped over it a new
// entry. No recursion: successor chains are collected in a fixed list and built bottom-up.
#include "model/context_model.h"

namespace vask {

namespace {

SymbolEntry* findSymbol(SymbolEntry* entries, std::uint8_t symbol) {
    SymbolEntry* e = entries;
    while (e->symbol != symbol) ++e;
    return e;
}

}  // namespace

void ContextModel::updateAfterSymbol(ArenaRef foundContext) {
    ContextNode* k = node(foundContext);
    SymbolEntry* s = entry(foundEntry);
    const std::uint8_t sigma = s->symbol;
    const std::uint32_t b = s->freq;

    SymbolEntry* p = nullptr;
    if (k->suffix != 0) {
        ContextNode* q = node(k->suffix);
        if (q->lastIndex == 0) {
            p = q->inlineEntry();
            if (p->freq < 14) ++p->freq;
        } else {
            SymbolEntry* entries = entriesOf(q);
            p = entries;
            if (p->symbol != sigma) {
                p = findSymbol(entries + 1, sigma);
                if (p->freq >= p[-1].freq) {
                    swapEntries(p, p - 1);
                    --p;
                }
            }
            if (p->freq <= 120) {
                std::uint8_t add = static_cast<std::uint8_t>(2 + (b < 28 ? 1 : 0));
                p->freq = static_cast<std::uint8_t>(p->freq + add);
                q->totalFreq = static_cast<std::uint16_t>(q->totalFreq + add);
            }
        }
    }

    if (orderGap == 0 && s->successor != 0) {
        ArenaRef r = buildSuccessorContexts(true, p, foundContext);
        s->successor = r;
        if (r == 0) {
            handleMemoryFull(k->suffix);
            return;
        }
        currentContext = r;
        return;
    }

    memory_.base[memory_.textTop++] = sigma;
    ArenaRef successorLink = memory_.textTop;
    if (memory_.textTop >= memory_.unitsBase) {
        handleMemoryFull(k->suffix);
        return;
    }

    ArenaRef next;
    if (s->successor == 0) next = resolveNullSuccessor(p, foundContext);
    else if (s->successor < memory_.unitsBase) next = buildSuccessorContexts(false, p, foundContext);
    else next = s->successor;
    if (next == 0) {
        handleMemoryFull(k->suffix);
        return;
    }

    if (--orderGap == 0) {
        successorLink = next;
        if (currentContext != foundContext) --memory_.textTop;
    }

    const std::uint32_t foundLast = k->lastIndex;
    const std::uint32_t s0 = std::uint32_t(k->totalFreq) - b;

    if (currentContext == foundContext) {
        currentContext = next;
        return;
    }

    for (ArenaRef d = currentContext; d != foundContext; d = node(d)->suffix) {
        ContextNode* dc = node(d);
        std::uint32_t g;
        if (dc->lastIndex == 0) {
            ArenaRef block = memory_.takeUnits(0);
            if (block == 0) {
                handleMemoryFull(d);
                return;
            }
            SymbolEntry* firstEntry = entry(block);
            *firstEntry = *dc->inlineEntry();
            dc->entries = block;
            std::uint32_t f = firstEntry->freq;
            f = f <= 41 ? 2 * f - 1 : 109;
            firstEntry->freq = static_cast<std::uint8_t>(f);
            g = (foundLast > 1 ? 1 : 0) + binaryWidenEscape[countBucket[lastBinaryProb >> 8]] + f;
            dc->totalFreq = static_cast<std::uint16_t>(g);
        } else {
            if (dc->lastIndex & 1) {
                ArenaRef grown = memory_.growBlock(dc->entries, (dc->lastIndex + 1) >> 1);
                if (grown == 0) {
                    handleMemoryFull(d);
                    return;
                }
                dc->entries = grown;
            }
            g = (dc->totalFreq + (countBucket[foundLast + 4] >> 3)) & 0xFFFFu;
        }

        const std::uint32_t h = s0 + g;
        const std::uint32_t m = (b - 1) * (g + 5);
        std::uint32_t o;
        if (m > 3 * h) {
            o = 5 + (5 * h < m) + (6 * h < m) + (8 * h < m) + (10 * h < m) + (12 * h < m);
            dc->totalFreq = static_cast<std::uint16_t>(g + o);
        } else {
            o = 1 + (h < 2 * m) + (3 * h < 2 * m);
            dc->totalFreq = static_cast<std::uint16_t>(g + 4);
        }
        ++dc->lastIndex;
        entriesOf(dc)[dc->lastIndex] = SymbolEntry{sigma, static_cast<std::uint8_t>(o), successorLink};
        if (sigma >= 64) dc->flags |= flagHighSymbols;
    }
    currentContext = next;
}

ArenaRef ContextModel::buildSuccessorContexts(bool skipFirst, SymbolEntry* p, ArenaRef pc) {
    const SymbolEntry* found = entry(foundEntry);
    const std::uint8_t sigma = found->symbol;
    const ArenaRef textPosition = found->successor;

    ArenaRef list[256];
    int listed = 0;
    if (!skipFirst) list[listed++] = foundEntry;
    ArenaRef q = node(pc)->suffix;
    if (skipFirst || q != 0) {
        for (;;) {
            ContextNode* qc = node(q);
            if (p == nullptr) {
                if (qc->lastIndex != 0) {
                    p = findSymbol(entriesOf(qc), sigma);
                    if (p->freq < 123) {
                        p->freq = static_cast<std::uint8_t>(p->freq + 2);
                        qc->totalFreq = static_cast<std::uint16_t>(qc->totalFreq + 2);
                    }
                } else {
                    p = qc->inlineEntry();
                    if (node(qc->suffix)->lastIndex == 0 && p->freq < 16) ++p->freq;
                }
            }
            if (p->successor != textPosition) {
                pc = p->successor;
                break;
            }
            list[listed++] = refOf(p);
            pc = q;
            if (qc->suffix == 0) break;
            q = qc->suffix;
            p = nullptr;
        }
    }
    if (listed == 0) return pc;

    const std::uint8_t next = memory_.base[textPosition];
    const std::uint8_t flags = static_cast<std::uint8_t>((sigma >= 64 ? flagHighLast : 0) | (next >= 64 ? flagHighSymbols : 0));
    std::uint32_t f;
    ContextNode* pcn = node(pc);
    if (pcn->lastIndex == 0) {
        f = pcn->inlineEntry()->freq;
    } else {
        const int cf = findSymbol(entriesOf(pcn), next)->freq;
        const int s1 = pcn->totalFreq - pcn->lastIndex - cf + 1;
        if (s1 <= 2 * cf - 2) {
            std::uint32_t v = static_cast<std::uint32_t>(cf - 1) / static_cast<std::uint32_t>(s1) + 3;
            f = v < 7 ? v : 7;
        } else {
            f = 1 + (s1 < 12 * cf - 12 ? 1 : 0);
        }
    }

    while (listed > 0) {
        ArenaRef c = memory_.takeContextUnit();
        if (c == 0) return 0;
        ContextNode* cn = node(c);
        cn->lastIndex = 0;
        cn->flags = flags;
        *cn->inlineEntry() = SymbolEntry{next, static_cast<std::uint8_t>(f), textPosition + 1};
        cn->suffix = pc;
        entry(list[--listed])->successor = c;
        pc = c;
    }
    return pc;
}

ArenaRef ContextModel::resolveNullSuccessor(SymbolEntry* p, ArenaRef foundContext) {
    SymbolEntry* found = entry(foundEntry);
    const std::uint8_t sigma = found->symbol;
    found->successor = memory_.textTop;
    ++orderGap;
    if (p == nullptr) return foundContext;

    ArenaRef q = node(foundContext)->suffix;
    SymbolEntry* e = p;
    for (;;) {
        if (e->successor == 0) {
            e->successor = memory_.textTop;
            ++orderGap;
            ContextNode* qc = node(q);
            if (qc->suffix == 0) return q;
            q = qc->suffix;
            qc = node(q);
            if (qc->lastIndex != 0) {
                e = findSymbol(entriesOf(qc), sigma);
                if (e->freq <= 120) {
                    e->freq = static_cast<std::uint8_t>(e->freq + 2);
                    qc->totalFreq = static_cast<std::uint16_t>(qc->totalFreq + 2);
                }
            } else {
                e = qc->inlineEntry();
                if (e->freq < 11) ++e->freq;
            }
            continue;
        }
        if (e->successor <= memory_.textTop) {
            ArenaRef saved = foundEntry;
            foundEntry = refOf(e);
            e->successor = buildSuccessorContexts(false, nullptr, q);
            foundEntry = saved;
        }
        if (orderGap == 1 && foundContext == currentContext) {
            found->successor = e->successor;
            --memory_.textTop;
        }
        return e->successor;
    }
}

}  // namespace vask
