// The unit allocator's slow paths (splitting, merging, borrowing from the text room), the arena's
// life cycle, and the reclaiming of the low units area for the pruning policy.
#include "memory/unit_allocator.h"

#include <sys/mman.h>

namespace vask {

namespace {

// Transparent huge pages: the model's accesses jump across the whole arena, and with 4 KiB
// pages nearly every one of them also misses the address cache. The mapping is aligned to the
// huge page size so that all of it can be backed by huge pages.
constexpr std::size_t hugePageSize = std::size_t{2} << 20;

}  // namespace

bool UnitAllocator::createArena(std::uint32_t megabytes) {
    std::uint32_t size = megabytes << 20;
    if (size == 0) return false;
    // Anonymous pages are zero-filled and cost nothing until touched, so a large arena on a
    // small file uses little memory, and no output can depend on what memory held before.
    // The mapping is accounted (no MAP_NORESERVE) so that a size the system cannot back is
    // refused here rather than failing later inside the model.
    std::size_t mapped = std::size_t{size} + hugePageSize;
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    destroyArena();
    std::uint8_t* start = static_cast<std::uint8_t*>(p);
    std::size_t skip = (hugePageSize - reinterpret_cast<std::uintptr_t>(start) % hugePageSize) % hugePageSize;
    // The unaligned head and the tail beyond the arena go back at once.
    if (skip != 0) munmap(start, skip);
    if (mapped - skip > size) munmap(start + skip + size, mapped - skip - size);
    base = start + skip;
    mappedSize_ = size;
    arenaSize = size;
#ifdef MADV_HUGEPAGE
    // Advice only: where the kernel offers no huge pages the arena works as before.
    madvise(base, size, MADV_HUGEPAGE);
#endif
    return true;
}

void UnitAllocator::destroyArena() {
    if (arenaSize == 0) return;
    munmap(base, mappedSize_);
    base = nullptr;
    mappedSize_ = 0;
    arenaSize = 0;
}

void UnitAllocator::resetArena() {
    for (FreeList& list : freeLists) list = FreeList{};
    textTop = 0;
    highEdge = arenaSize;
    unitsBase = lowEdge = arenaSize - 84 * (arenaSize / 96);
    mergeRounds = 0;
    mergeCountdown = 0;
}

ArenaRef UnitAllocator::takeFromLargerClass(int k) {
    for (int m = k + 1; m < sizeClassCount; ++m) {
        if (freeLists[m].head != 0) {
            ArenaRef b = popFreeBlock(m);
            splitBlock(b, m, k);
#ifdef VASK_COUNTERS
            ++counters.slowSplits;
#endif
            return b;
        }
    }
    return 0;
}

ArenaRef UnitAllocator::takeUnitsSlow(int k) {
    if (ArenaRef b = takeFromLargerClass(k)) return b;
    if (mergeCountdown == 0) {
        mergeFreeBlocks();
        if (freeLists[k].head != 0) return popFreeBlock(k);
        if (ArenaRef b = takeFromLargerClass(k)) return b;
    }
    --mergeCountdown;
    std::uint32_t need = unitsOfClass[k] * unitSize;
    if (unitsBase - textTop > need) {
        unitsBase -= need;
#ifdef VASK_COUNTERS
        ++counters.textBorrows;
#endif
        return unitsBase;
    }
    return 0;
}

void UnitAllocator::splitBlock(ArenaRef b, int oldClass, int newClass) {
    int d = unitsOfClass[oldClass] - unitsOfClass[newClass];
    ArenaRef tail = b + unitsOfClass[newClass] * unitSize;
    int j = classOfUnits[d];
    if (unitsOfClass[j] == d) {
        pushFreeBlock(j, tail, d);
        return;
    }
    int front = unitsOfClass[j - 1];
    pushFreeBlock(j - 1, tail, front);
    int rest = d - front;
    pushFreeBlock(classOfUnits[rest], tail + front * unitSize, rest);
}

ArenaRef UnitAllocator::growBlock(ArenaRef b, int n) {
    if (classOfUnits[n + 1] == classOfUnits[n]) return b;
    ArenaRef nb = takeUnits(classOfUnits[n + 1]);
    if (nb == 0) return 0;
    copyUnits(nb, b, n);
    pushFreeBlock(classOfUnits[n], b, n);
    return nb;
}

ArenaRef UnitAllocator::shrinkBlock(ArenaRef b, int oldUnits, int newUnits) {
    int oc = classOfUnits[oldUnits];
    int nc = classOfUnits[newUnits];
    if (oc == nc) return b;
    if (freeLists[nc].head != 0) {
        ArenaRef nb = popFreeBlock(nc);
        copyUnits(nb, b, newUnits);
        pushFreeBlock(oc, b, unitsOfClass[oc]);
        return nb;
    }
    splitBlock(b, oc, nc);
    return b;
}

void UnitAllocator::mergeFreeBlocks() {
#ifdef VASK_COUNTERS
    ++counters.merges;
#endif
    // The gap holds whatever an earlier model left there; a zero byte keeps it from reading
    // as a free block.
    if (lowEdge != highEdge) base[lowEdge] = 0;

    // Work list threaded through the blocks' next fields, appended at the tail.
    ArenaRef workHead = 0;
    ArenaRef workTail = 0;
    for (int list = 0; list <= parkedList; ++list) {
        while (freeLists[list].head != 0) {
            ArenaRef b = popFreeBlock(list);
            std::uint8_t* p = base + b;
            std::uint32_t units = load32(p + 8);
            if (units == 0) continue;
            for (;;) {
                std::uint64_t following = std::uint64_t(b) + std::uint64_t(units) * unitSize;
                if (following >= arenaSize || !isFreeStart(static_cast<ArenaRef>(following))) break;
                std::uint8_t* q = base + following;
                units += load32(q + 8);
                store32(q + 8, 0);
            }
            store32(p + 8, units);
            store32(p + 4, 0);
            if (workTail != 0) store32(base + workTail + 4, b);
            else workHead = b;
            workTail = b;
        }
        freeLists[list].count = 0;
    }

    for (ArenaRef b = workHead; b != 0;) {
        ArenaRef next = load32(base + b + 4);
        std::uint32_t n = load32(base + b + 8);
        if (n != 0) {
            while (n > 128) {
                pushFreeBlock(sizeClassCount - 1, b, 128);
                b += 128 * unitSize;
                n -= 128;
            }
            int j = classOfUnits[n];
            if (unitsOfClass[j] != n) {
                --j;
                std::uint32_t r = n - unitsOfClass[j];
                pushFreeBlock(static_cast<int>(r) - 1, b + unitsOfClass[j] * unitSize, r);
            }
            pushFreeBlock(j, b, unitsOfClass[j]);
        }
        b = next;
    }

    mergeCountdown = 1u << ((13 + mergeRounds) % 32);
    ++mergeRounds;
}

std::uint32_t UnitAllocator::usedMemory() const {
    std::uint32_t used = arenaSize - (highEdge - lowEdge) - (unitsBase - textTop);
    for (int m = 0; m < sizeClassCount; ++m) used -= freeLists[m].count * unitsOfClass[m] * unitSize;
    return used;
}

ArenaRef UnitAllocator::liftBlock(ArenaRef b, int units) {
    int k = classOfUnits[units];
    if (b > unitsBase + lowZoneBytes) return b;
    if (b > freeLists[k].head) return b;
    ArenaRef nb = popFreeBlock(k);
    copyUnits(nb, b, units);
    pushFreeBlock(parkedList, b, unitsOfClass[k]);
#ifdef VASK_COUNTERS
    ++counters.liftedBlocks;
#endif
    return nb;
}

void UnitAllocator::dropContextUnit(ArenaRef u) {
    pushFreeBlock(u > unitsBase + lowZoneBytes ? 0 : parkedList, u, 1);
}

void UnitAllocator::reserveSpareUnit() {
    ArenaRef u = takeContextUnit();
    if (u == 0) {
        spareUnit = unitsBase;
    } else if (u == unitsBase) {
        unitsBase += unitSize;
        spareUnit = unitsBase;
    } else {
        spareUnit = u;
    }
    spareUsed = false;
}

void UnitAllocator::reclaimLowRun() {
    int walked[sizeClassCount] = {};
    if (spareUnit != unitsBase) {
        if (spareUsed) unitsBase += unitSize;
        else pushFreeBlock(0, spareUnit, 1);
    }

    // The gap may hold stale free stamps from before a restart: never read it.
    ArenaRef stop = lowEdge != highEdge ? lowEdge : arenaSize;
    ArenaRef u = unitsBase;
    bool any = false;
    while (u != stop && u < arenaSize && isFreeStart(u)) {
        std::uint8_t* p = base + u;
        std::uint32_t units = load32(p + 8);
        store32(p, 0);
        ++walked[classOfUnits[units]];
        u += units * unitSize;
        any = true;
    }
    if (!any) return;
    unitsBase = u;
#ifdef VASK_COUNTERS
    ++counters.reclaimedRuns;
#endif

    // Unlink the walked blocks: all of them from the parked list, then just enough from each class.
    auto unlinkWalked = [&](int list, bool untilCounted) {
        ArenaRef prev = 0;
        ArenaRef b = freeLists[list].head;
        while (b != 0) {
            if (untilCounted && walked[list] <= 0) break;
            std::uint8_t* p = base + b;
            ArenaRef next = load32(p + 4);
            if (load32(p) == 0) {
                if (prev != 0) store32(base + prev + 4, next);
                else freeLists[list].head = next;
                --freeLists[list].count;
                --walked[classOfUnits[load32(p + 8)]];
            } else {
                prev = b;
            }
            b = next;
        }
    };
    unlinkWalked(parkedList, false);
    for (int k = 0; k < sizeClassCount; ++k)
        if (walked[k] > 0) unlinkWalked(k, true);
}

}  // namespace vask
