// The unit allocator's slow paths (splitting, merging, borrowing from the text room), the arena's
// life cycle, and the reclaiming of the low units area for the pruning policy.
#include "memory/unit_allocator.h"

#include <sys/mman.h>

#include <algorithm>
#include <limits>
#include <vector>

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
    std::size_t mapped = std::size_t{size} + arenaReadSlack + hugePageSize;
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    destroyArena();
    std::uint8_t* start = static_cast<std::uint8_t*>(p);
    std::size_t skip = (hugePageSize - reinterpret_cast<std::uintptr_t>(start) % hugePageSize) % hugePageSize;
    // The unaligned head and the tail beyond the arena and its slack go back at once.
    const std::size_t kept = std::size_t{size} + arenaReadSlack;
    if (skip != 0) munmap(start, skip);
    if (mapped - skip > kept) munmap(start + skip + kept, mapped - skip - kept);
    base = start + skip;
    mappedSize_ = kept;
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

namespace {

// Reads the free lists of a merge in segments. Following one list is a chain of loads, each
// waiting for the one before; after pruning the lists hold most of the arena in scattered
// order and the chain is what the merge waits for. So free blocks sampled at even spacing
// over the units area, and the list heads, start segments; each segment runs to the next
// start or the end of its list; a few dozen segments are followed side by side; then the
// segments are put in list order and read once more, a window of them at a time, so that the
// merge holds a bounded number of blocks whatever the arena. A sampled unit may carry a
// stale stamp without being on any list: its segment is then never reached from a head and
// is not used. Whatever looks wrong (a link outside the units area, a cycle, too many steps)
// gives up before anything was read in order, and the caller follows the lists one by one.
class FreeListSegments {
public:
    FreeListSegments(const UnitAllocator& memory, std::uint64_t listed) : memory_(memory), listed_(listed) {}

    bool prepare() {
        sampleStarts();
        return measureSegments() && placeSegments();
    }

    // The next blocks in list order; false when all were read.
    bool nextWindow(std::vector<ArenaRef>& window) {
        if (nextPlaced_ == placed_.size()) return false;
        const std::size_t first = nextPlaced_;
        std::uint32_t total = 0;
        while (nextPlaced_ < placed_.size() && total < memory_.mergeWindowBlocks) {
            Segment& segment = segments_[placed_[nextPlaced_++]];
            segment.offset = total;
            total += segment.length;
        }
        window.resize(total);
        readSegments(first, nextPlaced_, window);
        return true;
    }

private:
    struct Segment {
        ArenaRef first = 0;
        ArenaRef end = 0;  // the start of the segment that follows on the list, or 0
        std::uint32_t length = 0;
        std::uint32_t offset = 0;
        bool broken = false;
        bool placed = false;
    };

    static constexpr int sideBySide = 32;
    static constexpr std::uint32_t blocksPerSample = 128;

    bool plausible(ArenaRef b) const {
        if (b < memory_.unitsBase || b >= memory_.arenaSize || (memory_.arenaSize - b) % unitSize != 0) return false;
        return memory_.lowEdge == memory_.highEdge || b < memory_.lowEdge || b >= memory_.highEdge;
    }

    static std::uint32_t hashOf(ArenaRef b, int bits) { return (b * 2654435761u) >> (32 - bits); }

    int startIndex(ArenaRef b) const {
        for (std::uint32_t slot = hashOf(b, tableBits_);; slot = (slot + 1) & tableMask_) {
            if (table_[slot] == b) return static_cast<int>(tableIndex_[slot]);
            if (table_[slot] == 0) return -1;
        }
    }

    void addStart(ArenaRef b) {
        for (std::uint32_t slot = hashOf(b, tableBits_);; slot = (slot + 1) & tableMask_) {
            if (table_[slot] == b) return;
            if (table_[slot] == 0) {
                table_[slot] = b;
                tableIndex_[slot] = static_cast<std::uint32_t>(segments_.size());
                segments_.push_back(Segment{b});
                return;
            }
        }
    }

    // Units that carry the free stamp and a class-sized length, at even spacing outside the gap.
    void sampleStarts() {
        const std::uint32_t areaUnits = (memory_.arenaSize - memory_.unitsBase) / unitSize;
        const std::uint64_t samples = listed_ / blocksPerSample + 1;
        const std::uint32_t step = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, areaUnits / samples));
        tableBits_ = 4;
        while ((std::uint64_t{1} << tableBits_) < 4 * (samples + parkedList + 1)) ++tableBits_;
        tableMask_ = (1u << tableBits_) - 1;
        table_.assign(std::size_t{1} << tableBits_, 0);
        tableIndex_.assign(table_.size(), 0);
        for (const FreeList& list : memory_.freeLists)
            if (list.head != 0) addStart(list.head);
        for (std::uint32_t u = step; u <= areaUnits; u += step) {
            ArenaRef b = memory_.arenaSize - u * unitSize;
            if (!plausible(b) || !memory_.isFreeStart(b)) continue;
            std::uint32_t units = UnitAllocator::load32(memory_.base + b + 8);
            if (units >= 1 && units <= 128) addStart(b);
        }
    }

    // Length and end of every segment, with many segments in flight at once.
    bool measureSegments() {
        const std::uint64_t budget = 4 * listed_ + 64 * segments_.size();
        std::uint64_t steps = 0;
        std::size_t nextSegment = 0;
        int active[sideBySide];
        ArenaRef at[sideBySide];
        int running = 0;
        auto startSome = [&] {
            while (running < sideBySide && nextSegment < segments_.size()) {
                active[running] = static_cast<int>(nextSegment);
                at[running] = segments_[nextSegment].first;
                ++running;
                ++nextSegment;
            }
        };
        startSome();
        while (running > 0) {
            for (int slot = 0; slot < running;) {
                Segment& segment = segments_[active[slot]];
                ArenaRef next = UnitAllocator::load32(memory_.base + at[slot] + 4);
                ++segment.length;
                bool done = true;
                if (next == 0) {
                    segment.end = 0;
                } else if (!plausible(next) || segment.length > listed_) {
                    segment.broken = true;
                } else if (startIndex(next) >= 0) {
                    segment.end = next;
                } else {
                    __builtin_prefetch(memory_.base + next);
                    at[slot] = next;
                    done = false;
                }
                if (++steps > budget) return false;
                if (done) {
                    --running;
                    active[slot] = active[running];
                    at[slot] = at[running];
                } else {
                    ++slot;
                }
            }
            startSome();
        }
        return true;
    }

    // Each list from its head, segment after segment; every segment at most once.
    bool placeSegments() {
        std::uint64_t total = 0;
        for (const FreeList& list : memory_.freeLists) {
            for (ArenaRef b = list.head; b != 0;) {
                int index = startIndex(b);
                if (index < 0) return false;
                Segment& segment = segments_[index];
                if (segment.broken || segment.placed) return false;
                segment.placed = true;
                placed_.push_back(static_cast<std::uint32_t>(index));
                total += segment.length;
                if (total > std::numeric_limits<std::uint32_t>::max()) return false;
                b = segment.end;
            }
        }
        return true;
    }

    // Placed segments [from, to) into the window at their offsets, side by side.
    void readSegments(std::size_t from, std::size_t to, std::vector<ArenaRef>& window) {
        struct Reader {
            ArenaRef at;
            std::uint32_t into;
            std::uint32_t left;
        } readers[sideBySide];
        int running = 0;
        auto startSome = [&] {
            while (running < sideBySide && from < to) {
                const Segment& segment = segments_[placed_[from++]];
                readers[running++] = Reader{segment.first, segment.offset, segment.length};
                __builtin_prefetch(memory_.base + segment.first);
            }
        };
        startSome();
        while (running > 0) {
            for (int slot = 0; slot < running;) {
                Reader& reader = readers[slot];
                window[reader.into++] = reader.at;
                if (--reader.left == 0) {
                    readers[slot] = readers[--running];
                    continue;
                }
                reader.at = UnitAllocator::load32(memory_.base + reader.at + 4);
                __builtin_prefetch(memory_.base + reader.at);
                ++slot;
            }
            startSome();
        }
    }

    const UnitAllocator& memory_;
    const std::uint64_t listed_;
    std::vector<Segment> segments_;
    std::vector<std::uint32_t> placed_;  // segment indices in list order
    std::size_t nextPlaced_ = 0;
    std::vector<ArenaRef> table_;
    std::vector<std::uint32_t> tableIndex_;
    int tableBits_ = 0;
    std::uint32_t tableMask_ = 0;
};

}  // namespace

void UnitAllocator::mergeFreeBlocks() {
#ifdef VASK_COUNTERS
    ++counters.merges;
#endif
    // The gap holds whatever an earlier model left there; a zero byte keeps it from reading
    // as a free block.
    if (lowEdge != highEdge) base[lowEdge] = 0;

    MergeWork work;
    const bool segmented = joinListedBlocks(work);
#ifdef VASK_COUNTERS
    if (segmented) ++counters.segmentedListings;
#else
    (void)segmented;
#endif
    for (FreeList& list : freeLists) list = FreeList{};
    fileJoinedBlocks(work);

    mergeCountdown = 1u << ((13 + mergeRounds) % 32);
    ++mergeRounds;
}

// Every block of lists 0..38, each list from its head, joined in that order. The blocks are
// read before they are joined: joining writes only the sizes of the blocks it absorbs and the
// links of blocks already taken, never a link still to be followed. True when the lists were
// read in segments.
bool UnitAllocator::joinListedBlocks(MergeWork& work) {
    std::uint64_t listed = 0;
    for (const FreeList& list : freeLists) listed += list.count;
    if (listed >= segmentedListingMin) {
        FreeListSegments segments(*this, listed);
        if (segments.prepare()) {
            constexpr std::size_t ahead = 16;
            std::vector<ArenaRef> window;
            while (segments.nextWindow(window)) {
                for (std::size_t i = 0; i < window.size(); ++i) {
                    if (i + ahead < window.size()) {
                        __builtin_prefetch(base + window[i + ahead], 1);
                        __builtin_prefetch(base + window[i + ahead] + unitSize);
                    }
                    joinBlock(window[i], work);
                }
            }
            return true;
        }
    }
    for (const FreeList& list : freeLists) {
        for (ArenaRef b = list.head; b != 0;) {
            ArenaRef next = load32(base + b + 4);
            joinBlock(b, work);
            b = next;
        }
    }
    return false;
}

// The block absorbs the free blocks that directly follow it and joins the work list, linked
// through its next field; a block already absorbed is dropped.
void UnitAllocator::joinBlock(ArenaRef b, MergeWork& work) {
    std::uint8_t* p = base + b;
    std::uint32_t units = load32(p + 8);
    if (units == 0) return;
    for (;;) {
        std::uint64_t following = std::uint64_t(b) + std::uint64_t(units) * unitSize;
        if (following >= arenaSize || !isFreeStart(static_cast<ArenaRef>(following))) break;
        std::uint8_t* q = base + following;
        units += load32(q + 8);
        store32(q + 8, 0);
    }
    store32(p + 8, units);
    store32(p + 4, 0);
    if (work.tail != 0) store32(base + work.tail + 4, b);
    else work.head = b;
    work.tail = b;
    if (work.firstRuns.size() < mergeRunsKept) work.firstRuns.push_back(b);
}

// The work list in order, skipping blocks absorbed after they joined it: runs longer than 128
// units are cut into 128-unit blocks from the low end, the rest is filed by its size. The first
// runs come from memory in order; past them the list is followed through the next fields, each
// read before its block is filed over it.
void UnitAllocator::fileJoinedBlocks(const MergeWork& work) {
    constexpr std::size_t ahead = 16;
    const std::vector<ArenaRef>& runs = work.firstRuns;
    ArenaRef rest = work.head;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (i + ahead < runs.size()) __builtin_prefetch(base + runs[i + ahead], 1);
        rest = load32(base + runs[i] + 4);
        fileRun(runs[i]);
    }
    if (runs.size() < mergeRunsKept) return;
    while (rest != 0) {
        ArenaRef next = load32(base + rest + 4);
        fileRun(rest);
        rest = next;
    }
}

void UnitAllocator::fileRun(ArenaRef b) {
    std::uint32_t n = load32(base + b + 8);
    if (n == 0) return;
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
