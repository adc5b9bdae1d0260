// The model update after each byte: raise the byte in the suffix, append it to the text, find or
// build the context that follows it, and give every longer context that escaped over it a new
// entry. No recursion: successor chains are collected in a fixed list and built bottom-up.
#include "model/context_model.h"

namespace vask {

namespace {

// The frequency of a symbol new to an escaped context, from how often it was seen where it was
// coded against the rest of that context; the context's new total goes to `newTotal`.
std::uint32_t newEntryFrequency(const LearnedSymbol& learned, std::uint32_t baseTotal, std::uint32_t& newTotal) {
    // With codedFreq 9, othersFreq 10 and baseTotal 10, weight is 20 and evidence 8 * 15 = 120,
    // above 60. Of the five tests only 100 < 120 holds, so the frequency is 6 and the new total
    // 16.
    const std::uint32_t weight = learned.othersFreq + baseTotal;
    const std::uint32_t evidence = (learned.codedFreq - 1) * (baseTotal + 5);
    if (evidence > 3 * weight) {
        std::uint32_t freq = 5 + (5 * weight < evidence) + (6 * weight < evidence) + (8 * weight < evidence) +
                             (10 * weight < evidence) + (12 * weight < evidence);
        newTotal = baseTotal + freq;
        return freq;
    }
    // Here the total grows by 4 while the entry gets only 1 to 3.
    newTotal = baseTotal + 4;
    return 1 + (weight < 2 * evidence) + (3 * weight < 2 * evidence);
}

}  // namespace

template <class Scan>
SymbolEntry* ContextModel::raiseInSuffix(const ContextNode* found, std::uint8_t symbol, std::uint32_t codedFreq) {
    if (found->suffix == 0) return nullptr;
    ContextNode* suffix = node(found->suffix);
    // The single entry is taken without comparing symbols, and findEntry below gets no count: both
    // rely on a suffix holding every symbol of its longer contexts.
    if (suffix->lastIndex == 0) {
        SymbolEntry* single = suffix->inlineEntry();
        if (single->freq < binarySuffixCap) ++single->freq;
        return single;
    }
    SymbolEntry* entries = entriesOf(suffix);
    SymbolEntry* raised = entries;
    if (raised->symbol != symbol) {
        raised = Scan::findEntry(entries + 1, symbol);
        // The entry moves up at most one place, and on a tie too. The search began at the second
        // entry, so raised[-1] exists; the pointer follows the swap because the caller goes on to
        // use this entry's successor.
        if (raised->freq >= raised[-1].freq) {
            swapEntries(raised, raised - 1);
            --raised;
        }
    }
    if (raised->freq <= suffixRaiseLimit) {
        std::uint8_t add = static_cast<std::uint8_t>(suffixFreqStep + (codedFreq < rareCodedFreq ? 1 : 0));
        raised->freq = static_cast<std::uint8_t>(raised->freq + add);
        suffix->totalFreq = static_cast<std::uint16_t>(suffix->totalFreq + add);
    }
    return raised;
}

template <class Scan>
ArenaRef ContextModel::findOrBuildSuccessor(SymbolEntry* coded, SymbolEntry* suffixEntry, ArenaRef foundContext) {
    // The successor's value tells its kind: 0 is none, below unitsBase a text position, from there
    // on a context. With unitsBase at 1000, 40 leads to building contexts and 1012 is returned as
    // it is.
    if (coded->successor == 0) return resolveNullSuccessor<Scan>(suffixEntry, foundContext);
    if (coded->successor < memory_.unitsBase()) return buildSuccessorContexts<Scan>(false, suffixEntry, foundContext);
    return coded->successor;
}

// False means that handleMemoryFull has already run, so the callers return at once and leave
// currentContext alone.
bool ContextModel::makeRoomForSymbol(ArenaRef ref, ContextNode* ctx, std::uint32_t foundLastIndex,
                                     std::uint32_t& baseTotal) {
    if (ctx->lastIndex == 0) {
        ArenaRef block = memory_.takeUnits(0);
        if (block == 0) {
            handleMemoryFull(ref);
            return false;
        }
        // The inline entry is copied out before the array reference and total are written, since
        // it lies in the node's own bytes.
        SymbolEntry* first = entry(block);
        *first = *ctx->inlineEntry();
        ctx->entries = block;
        std::uint32_t f = first->freq;
        f = f <= widenDoublingMax ? 2 * f - 1 : widenedFreqCeiling;
        first->freq = static_cast<std::uint8_t>(f);
        baseTotal = (foundLastIndex > 1 ? 1 : 0) + binaryWidenEscape[countBucket[lastBinaryProb >> 8]] + f;
        ctx->totalFreq = static_cast<std::uint16_t>(baseTotal);
        return true;
    }
    // An odd lastIndex means an even number of entries, so the block is full: lastIndex 3 is 4
    // entries in 2 units. With lastIndex 4 the third unit still has a free place.
    if (ctx->lastIndex & 1) {
        ArenaRef grown = memory_.growBlock(ctx->entries, (ctx->lastIndex + 1) >> 1);
        if (grown == 0) {
            handleMemoryFull(ref);
            return false;
        }
        ctx->entries = grown;
    }
    baseTotal = (ctx->totalFreq + (countBucket[foundLastIndex + 4] >> 3)) & 0xFFFFu;
    return true;
}

bool ContextModel::addToEscapedContexts(ArenaRef foundContext, const LearnedSymbol& learned) {
    // foundContext is left out, as it already holds the symbol. The others lack it, so they have
    // at most 255 entries and lastIndex cannot wrap when raised.
    for (ArenaRef ref = currentContext; ref != foundContext; ref = node(ref)->suffix) {
        ContextNode* ctx = node(ref);
        std::uint32_t baseTotal;
        if (!makeRoomForSymbol(ref, ctx, learned.foundLastIndex, baseTotal)) return false;
        std::uint32_t newTotal;
        std::uint32_t freq = newEntryFrequency(learned, baseTotal, newTotal);
        ctx->totalFreq = static_cast<std::uint16_t>(newTotal);
        ++ctx->lastIndex;
        entriesOf(ctx)[ctx->lastIndex] = SymbolEntry{learned.symbol, static_cast<std::uint8_t>(freq), learned.successorLink};
        if (learned.symbol >= highSymbolStart) ctx->flags |= flagHighSymbols;
    }
    return true;
}

template <class Scan>
[[gnu::always_inline]] inline void ContextModel::updateWith(ArenaRef foundContext) {
    ContextNode* found = node(foundContext);
    SymbolEntry* coded = entry(foundEntry);
    const std::uint8_t symbol = coded->symbol;
    const std::uint32_t codedFreq = coded->freq;
    SymbolEntry* suffixEntry = raiseInSuffix<Scan>(found, symbol, codedFreq);

    // At full order a seen continuation becomes contexts at once; the text is not extended.
    if (orderGap == 0 && coded->successor != 0) {
        // With skipFirst the coded entry stays off the list, so its link is set here from the
        // result.
        ArenaRef built = buildSuccessorContexts<Scan>(true, suffixEntry, foundContext);
        coded->successor = built;
        if (built == 0) {
            handleMemoryFull(found->suffix);
            return;
        }
        currentContext = built;
        return;
    }

    base_[memory_.growText()] = symbol;
    // Taken after the append, the link marks the place behind the byte, where the following byte
    // will stand. A link at or beyond unitsBase would read as a context, so text reaching that far
    // counts as memory full.
    ArenaRef successorLink = memory_.textTop();
    if (successorLink >= memory_.unitsBase()) {
        handleMemoryFull(found->suffix);
        return;
    }

    ArenaRef next = findOrBuildSuccessor<Scan>(coded, suffixEntry, foundContext);
    if (next == 0) {
        handleMemoryFull(found->suffix);
        return;
    }

    // The next byte starts there; the walk below gives the fetch its time.
    __builtin_prefetch(node(next));
    // resolveNullSuccessor raises orderGap once for each entry it links to the text, so this step
    // must come after it. At 0 the escaped contexts link straight to the next context, and the
    // appended byte is taken back.
    if (--orderGap == 0) {
        successorLink = next;
        if (currentContext != foundContext) memory_.takeBackText();
    }

    // Read here, after the successor is settled: a binary found context yields its inline
    // entry's bytes as the total.
    const LearnedSymbol learned{symbol, codedFreq, found->lastIndex, std::uint32_t(found->totalFreq) - codedFreq,
                                successorLink};
    if (currentContext != foundContext && !addToEscapedContexts(foundContext, learned)) return;
    currentContext = next;
}

// Climbs the suffixes of pc and lists the entries that still point at the text position, longest
// context first. With links 40, 40, 1012 and text position 40, two are listed and 1012 is returned
// as the context the new ones will hang from.
template <class Scan>
ArenaRef ContextModel::climbToSuccessor(bool skipFirst, SymbolEntry* suffixEntry, ArenaRef pc, ArenaRef* list,
                                        int& listed) {
    const SymbolEntry* found = entry(foundEntry);
    const std::uint8_t symbol = found->symbol;
    const ArenaRef textPosition = found->successor;

    if (!skipFirst) list[listed++] = foundEntry;
    ArenaRef q = node(pc)->suffix;
    if (!skipFirst && q == 0) return pc;
    SymbolEntry* p = suffixEntry;
    for (;;) {
        ContextNode* qc = node(q);
        // A given suffixEntry has been through raiseInSuffix already; from the second round on p
        // is null, and the entry is looked up and raised here.
        if (p == nullptr) {
            if (qc->lastIndex != 0) {
                p = Scan::findEntry(entriesOf(qc), symbol);
                if (p->freq < climbRaiseBelow) {
                    p->freq = static_cast<std::uint8_t>(p->freq + suffixFreqStep);
                    qc->totalFreq = static_cast<std::uint16_t>(qc->totalFreq + suffixFreqStep);
                }
            } else {
                p = qc->inlineEntry();
                if (node(qc->suffix)->lastIndex == 0 && p->freq < climbBinaryBelow) ++p->freq;
            }
        }
        if (p->successor != textPosition) return p->successor;
        list[listed++] = refOf(p);
        if (qc->suffix == 0) return q;
        q = qc->suffix;
        p = nullptr;
    }
}

template <class Scan>
std::uint32_t ContextModel::successorStartFrequency(ArenaRef pc, std::uint8_t next) {
    ContextNode* parent = node(pc);
    if (parent->lastIndex == 0) return parent->inlineEntry()->freq;
    const int nextFreq = Scan::findEntry(entriesOf(parent), next)->freq;
    // The + 1 keeps the divisor below at 1 or more while each other entry counts at least 1 in the
    // total. With total 20, lastIndex 3 and nextFreq 12 this is 6; 6 <= 22, so v is 11 / 6 = 1
    // plus successorDominantBase.
    const int othersFreq = parent->totalFreq - parent->lastIndex - nextFreq + 1;
    if (othersFreq <= 2 * nextFreq - 2) {
        std::uint32_t v = static_cast<std::uint32_t>(nextFreq - 1) / static_cast<std::uint32_t>(othersFreq) +
                          successorDominantBase;
        return v < successorFreqMax ? v : successorFreqMax;
    }
    return 1 + (othersFreq < successorRareRatio * (nextFreq - 1) ? 1 : 0);
}

template <class Scan>
ArenaRef ContextModel::buildSuccessorContexts(bool skipFirst, SymbolEntry* p, ArenaRef pc) {
    const SymbolEntry* found = entry(foundEntry);
    const std::uint8_t symbol = found->symbol;
    const ArenaRef textPosition = found->successor;

    ArenaRef list[256];
    int listed = 0;
    pc = climbToSuccessor<Scan>(skipFirst, p, pc, list, listed);
    // An empty list means the context exists already, which can happen only with skipFirst.
    if (listed == 0) return pc;

    const std::uint8_t next = base_[textPosition];
    const std::uint8_t flags = static_cast<std::uint8_t>((symbol >= highSymbolStart ? flagHighLast : 0) | (next >= highSymbolStart ? flagHighSymbols : 0));
    const std::uint32_t f = successorStartFrequency<Scan>(pc, next);
    // The list is used from its end, shortest context first, since each new context becomes the
    // suffix of the next longer one. A context is linked only when filled in, so running out of
    // units leaves the shorter ones complete.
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

template <class Scan>
ArenaRef ContextModel::resolveNullSuccessor(SymbolEntry* p, ArenaRef foundContext) {
    SymbolEntry* found = entry(foundEntry);
    const std::uint8_t sigma = found->symbol;
    found->successor = memory_.textTop();
    ++orderGap;
    if (p == nullptr) return foundContext;

    ArenaRef q = node(foundContext)->suffix;
    SymbolEntry* e = p;
    for (;;) {
        if (e->successor == 0) {
            e->successor = memory_.textTop();
            ++orderGap;
            ContextNode* qc = node(q);
            if (qc->suffix == 0) return q;
            q = qc->suffix;
            qc = node(q);
            if (qc->lastIndex != 0) {
                e = Scan::findEntry(entriesOf(qc), sigma);
                if (e->freq <= suffixRaiseLimit) {
                    e->freq = static_cast<std::uint8_t>(e->freq + suffixFreqStep);
                    qc->totalFreq = static_cast<std::uint16_t>(qc->totalFreq + suffixFreqStep);
                }
            } else {
                e = qc->inlineEntry();
                if (e->freq < textBinaryBelow) ++e->freq;
            }
            continue;
        }
        // A text position must become a context before it can be returned. buildSuccessorContexts
        // reads its entry from foundEntry, so that is swapped for e and restored afterwards.
        if (e->successor <= memory_.textTop()) {
            ArenaRef saved = foundEntry;
            foundEntry = refOf(e);
            e->successor = buildSuccessorContexts<Scan>(false, nullptr, q);
            foundEntry = saved;
        }
        // Only the coded entry was linked to the text and no context escaped, so nothing else
        // needs the byte. The link is replaced before the text shrinks below it.
        if (orderGap == 1 && foundContext == currentContext) {
            found->successor = e->successor;
            memory_.takeBackText();
        }
        return e->successor;
    }
}

void ContextModel::updateAfterSymbol(ArenaRef foundContext) { updateWith<EntryScan>(foundContext); }

#ifdef VASK_WIDE_SCAN
VASK_WIDE_TARGET void ContextModel::updateAfterSymbolWide(ArenaRef foundContext) { updateWith<WideScan>(foundContext); }
#endif

}  // namespace vask
