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
    base_ = start + skip;
    mappedSize_ = kept;
    arenaSize_ = size;
#ifdef MADV_HUGEPAGE
    // Advice only: where the kernel offers no huge pages the arena works as before.
    madvise(base_, size, MADV_HUGEPAGE);
#endif
    return true;
}

void UnitAllocator::destroyArena() {
    if (arenaSize_ == 0) return;
    munmap(base_, mappedSize_);
    base_ = nullptr;
    mappedSize_ = 0;
    arenaSize_ = 0;
}

void UnitAllocator::resetArena() {
    for (FreeList& list : freeLists_) list = FreeList{};
    textTop_ = 0;
    highEdge_ = arenaSize_;
    unitsBase_ = lowEdge_ = arenaSize_ - unitsShareBytes * (arenaSize_ / arenaShareBytes);
    mergeRounds_ = 0;
    mergeCountdown_ = 0;
}

ArenaRef UnitAllocator::takeFromLargerClass(int k) {
    for (int m = k + 1; m < sizeClassCount; ++m) {
        if (freeLists_[m].head != 0) {
            ArenaRef b = popFreeBlock(m);
            // After a merge, runs of requests split one class's blocks in list order: the
            // next of them is then loaded by the time it is asked for.
            __builtin_prefetch(base_ + freeLists_[m].head, 1);
            splitBlock(b, m, k);
            ++counters.slowSplits;
            return b;
        }
    }
    return 0;
}

ArenaRef UnitAllocator::takeUnitsSlow(int k) {
    if (ArenaRef b = takeFromLargerClass(k)) return b;
    if (mergeCountdown_ == 0) {
        mergeFreeBlocks();
        if (freeLists_[k].head != 0) return popFreeBlock(k);
        if (ArenaRef b = takeFromLargerClass(k)) return b;
    }
    --mergeCountdown_;
    std::uint32_t need = unitsOfClass[k] * unitSize;
    if (unitsBase_ - textTop_ > need) {
        unitsBase_ -= need;
        ++counters.textBorrows;
        return unitsBase_;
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
    if (freeLists_[nc].head != 0) {
        ArenaRef nb = popFreeBlock(nc);
        copyUnits(nb, b, newUnits);
        pushFreeBlock(oc, b, unitsOfClass[oc]);
        return nb;
    }
    splitBlock(b, oc, nc);
    return b;
}

// Reads the free lists of a merge in segments. Following one list is a chain of loads, each
// waiting for the one before; after pruning the lists hold most of the arena in scattered
// order and the chain is what the merge waits for. So free blocks sampled at even spacing
// over the units area, and the list heads, start segments; each segment runs to the next
// start or the end of its list; a few dozen segments are followed side by side; then the
// segments are put in list order and read once more, a window of them at a time, so that the
// merge holds a bounded number of blocks whatever the arena. The starts are marked in the
// blocks themselves for the measuring, and unmarked after it. The blocks of a segment that go
// on the work list stay together there, so each segment then describes its part of the work
// list, and the work list is read for filing the same way (a window is read whole before it
// is filed, and filing writes only into blocks that came earlier on the work list).
// A sampled unit may carry a stale stamp without being on any list: its segment is then never
// reached from a head and is not used. Whatever looks wrong (a link outside the units area, a
// cycle, too many steps) gives up before anything was read in order, and the caller follows
// the lists one by one.
class FreeListSegments {
public:
    FreeListSegments(UnitAllocator& memory, std::uint64_t listed) : memory_(memory), listed_(listed) {}

    bool prepare() {
        if (!sampleStarts()) return false;
        const bool measured = measureSegments();
        unmarkStarts();
        return measured && placeSegments();
    }

    // Every listed block in list order; join says whether the block went on the work list.
    template <class Join>
    void joinInOrder(Join join) {
        constexpr std::size_t ahead = 16;
        const std::uint8_t* base = memory_.base_;
        nextPlaced_ = 0;
        std::size_t from = 0;
        while (nextWindow(from)) {
            std::size_t i = 0;
            for (std::size_t k = from; k < nextPlaced_; ++k) {
                Segment& segment = segments_[placed_[k]];
                ArenaRef firstJoined = 0;
                std::uint32_t joined = 0;
                for (std::uint32_t left = segment.length; left > 0; --left, ++i) {
                    if (i + ahead < window_.size()) {
                        __builtin_prefetch(base + window_[i + ahead], 1);
                        __builtin_prefetch(base + window_[i + ahead] + unitSize);
                    }
                    if (join(window_[i])) {
                        if (joined == 0) firstJoined = window_[i];
                        ++joined;
                    }
                }
                segment.first = firstJoined;
                segment.length = joined;
            }
        }
    }

    // The work list in order, after joinInOrder.
    template <class File>
    void fileInOrder(File file) {
        constexpr std::size_t ahead = 16;
        nextPlaced_ = 0;
        std::size_t from = 0;
        while (nextWindow(from)) {
            for (std::size_t i = 0; i < window_.size(); ++i) {
                if (i + ahead < window_.size()) __builtin_prefetch(memory_.base_ + window_[i + ahead], 1);
                file(window_[i]);
            }
        }
    }

private:
    static constexpr std::uint32_t none = 0xFFFFFFFFu;
    struct Segment {
        ArenaRef first = 0;
        std::uint32_t length = 0;
        std::uint32_t next = none;  // the segment that follows on the list
    };
    enum : std::uint8_t { broken = 1, placed = 2 };

    static constexpr int sideBySide = 32;
    static constexpr std::uint32_t blocksPerSample = 256;

    bool plausible(ArenaRef b) const {
        if (b < memory_.unitsBase_ || b >= memory_.arenaSize_ || (memory_.arenaSize_ - b) % unitSize != 0) return false;
        return memory_.lowEdge_ == memory_.highEdge_ || b < memory_.lowEdge_ || b >= memory_.highEdge_;
    }

    // The segment starting at b, none when no segment starts there.
    std::uint32_t startIndex(ArenaRef b) const {
        auto at = std::lower_bound(segments_.begin(), segments_.end(), b,
                                   [](const Segment& segment, ArenaRef start) { return segment.first < start; });
        return at != segments_.end() && at->first == b ? static_cast<std::uint32_t>(at - segments_.begin()) : none;
    }

    // While the segments are measured, each start carries a mark in the top bit of its length,
    // where the walk reads it with the block itself; a listed block's length is at most 128.
    static constexpr std::uint32_t startMark = 0x80000000u;
    void unmarkStarts() {
        for (const Segment& segment : segments_) {
            FreeBlock* block = memory_.freeBlock(segment.first);
            block->units = block->units & ~startMark;
        }
    }

    // Units that carry the free stamp and a class-sized length, at even spacing outside the gap,
    // and the list heads; in address order.
    bool sampleStarts() {
        const std::uint32_t areaUnits = (memory_.arenaSize_ - memory_.unitsBase_) / unitSize;
        const std::uint64_t samples = listed_ / blocksPerSample + 1;
        const std::uint32_t step = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, areaUnits / samples));
        std::vector<ArenaRef> starts;
        starts.reserve(samples + parkedList + 1);
        for (const FreeList& list : memory_.freeLists_) {
            if (list.head == 0) continue;
            if (!plausible(list.head)) return false;
            std::uint32_t units = memory_.freeBlock(list.head)->units;
            if (units < 1 || units > largestBlockUnits) return false;
            starts.push_back(list.head);
        }
        for (std::uint32_t u = step; u <= areaUnits; u += step) {
            ArenaRef b = memory_.arenaSize_ - u * unitSize;
            if (!plausible(b) || !memory_.isFreeStart(b)) continue;
            std::uint32_t units = memory_.freeBlock(b)->units;
            if (units >= 1 && units <= largestBlockUnits) starts.push_back(b);
        }
        std::sort(starts.begin(), starts.end());
        starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
        segments_.resize(starts.size());
        for (std::size_t i = 0; i < starts.size(); ++i) {
            segments_[i].first = starts[i];
            FreeBlock* block = memory_.freeBlock(starts[i]);
            block->units = block->units | startMark;
        }
        state_.assign(segments_.size(), 0);
        return true;
    }

    // Length and end of every segment, with many segments in flight at once.
    bool measureSegments() {
        const std::uint64_t budget = 4 * listed_ + 64 * segments_.size();
        std::uint64_t steps = 0;
        std::uint32_t nextSegment = 0;
        std::uint32_t active[sideBySide];
        ArenaRef at[sideBySide];
        int running = 0;
        auto startSome = [&] {
            while (running < sideBySide && nextSegment < segments_.size()) {
                active[running] = nextSegment;
                at[running] = segments_[nextSegment].first;
                ++running;
                ++nextSegment;
            }
        };
        startSome();
        while (running > 0) {
            for (int slot = 0; slot < running;) {
                Segment& segment = segments_[active[slot]];
                const FreeBlock* block = memory_.freeBlock(at[slot]);
                bool done = true;
                if (at[slot] != segment.first && (block->units & startMark) != 0) {
                    // The walk reached the start of another segment.
                    segment.next = startIndex(at[slot]);
                    if (segment.next == none) state_[active[slot]] |= broken;
                } else {
                    ++segment.length;
                    const ArenaRef next = block->next;
                    if (next == 0) {
                        segment.next = none;
                    } else if (!plausible(next) || segment.length > listed_) {
                        state_[active[slot]] |= broken;
                    } else {
                        __builtin_prefetch(memory_.base_ + next);
                        at[slot] = next;
                        done = false;
                    }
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
        for (const FreeList& list : memory_.freeLists_) {
            if (list.head == 0) continue;
            for (std::uint32_t index = startIndex(list.head); index != none; index = segments_[index].next) {
                if (state_[index] != 0) return false;
                state_[index] = placed;
                placed_.push_back(index);
                total += segments_[index].length;
                if (total > std::numeric_limits<std::uint32_t>::max()) return false;
            }
        }
        return true;
    }

    // The next placed segments, read into the window; false when all were read. from is the
    // first of them in placed_, nextPlaced_ one past the last.
    bool nextWindow(std::size_t& from) {
        if (nextPlaced_ == placed_.size()) return false;
        from = nextPlaced_;
        std::uint32_t total = 0;
        offsets_.clear();
        while (nextPlaced_ < placed_.size() && total < memory_.mergeWindowBlocks_) {
            offsets_.push_back(total);
            total += segments_[placed_[nextPlaced_++]].length;
        }
        window_.resize(total);
        readSegments(from);
        return true;
    }

    // The window's segments into it at their offsets, side by side.
    void readSegments(std::size_t from) {
        struct Reader {
            ArenaRef at;
            std::uint32_t into;
            std::uint32_t left;
        } readers[sideBySide];
        int running = 0;
        std::size_t k = from;
        auto startSome = [&] {
            for (; running < sideBySide && k < nextPlaced_; ++k) {
                const Segment& segment = segments_[placed_[k]];
                if (segment.length == 0) continue;
                readers[running++] = Reader{segment.first, offsets_[k - from], segment.length};
                __builtin_prefetch(memory_.base_ + segment.first);
            }
        };
        startSome();
        while (running > 0) {
            for (int slot = 0; slot < running;) {
                Reader& reader = readers[slot];
                window_[reader.into++] = reader.at;
                if (--reader.left == 0) {
                    readers[slot] = readers[--running];
                    continue;
                }
                reader.at = memory_.freeBlock(reader.at)->next;
                __builtin_prefetch(memory_.base_ + reader.at);
                ++slot;
            }
            startSome();
        }
    }

    UnitAllocator& memory_;
    const std::uint64_t listed_;
    std::vector<Segment> segments_;     // in address order of their starts
    std::vector<std::uint8_t> state_;
    std::vector<std::uint32_t> placed_;  // segment indices in list order
    std::size_t nextPlaced_ = 0;
    std::vector<std::uint32_t> offsets_;  // of the window's segments
    std::vector<ArenaRef> window_;
};

void UnitAllocator::mergeFreeBlocks() {
    ++counters.merges;
    // The gap holds whatever an earlier model left there; a zero byte keeps it from reading
    // as a free block.
    if (lowEdge_ != highEdge_) base_[lowEdge_] = 0;

    if (mergeInSegments()) {
        ++counters.segmentedListings;
    } else {
        // Every block of lists 0..38, each list from its head, joined in that order; joining
        // writes only the sizes of the blocks it absorbs and the links of blocks already taken,
        // never a link still to be followed.
        MergeWork work;
        for (const FreeList& list : freeLists_) {
            for (ArenaRef b = list.head; b != 0;) {
                ArenaRef next = freeBlock(b)->next;
                joinedBlock(b, work);
                b = next;
            }
        }
        for (FreeList& list : freeLists_) list = FreeList{};
        // Filing a run writes only inside it, and every block of the work list that lies inside
        // a run joined the list before the run's first block did: each link is read before a
        // filing can reach it.
        for (ArenaRef b = work.head; b != 0;) {
            ArenaRef next = freeBlock(b)->next;
            fileRun(b);
            b = next;
        }
    }

    mergeCountdown_ = 1u << ((firstMergeShift + mergeRounds_) % 32);
    ++mergeRounds_;
}

// The merge with the lists read in segments, when they are long enough for it to pay; false
// when it did nothing.
bool UnitAllocator::mergeInSegments() {
    std::uint64_t listed = 0;
    for (const FreeList& list : freeLists_) listed += list.count;
    if (listed < segmentedListingMin) return false;
    FreeListSegments segments(*this, listed);
    if (!segments.prepare()) return false;
    MergeWork work;
    segments.joinInOrder([&](ArenaRef b) { return joinedBlock(b, work); });
    for (FreeList& list : freeLists_) list = FreeList{};
    segments.fileInOrder([&](ArenaRef b) { fileRun(b); });
    return true;
}

// The block absorbs the free blocks that directly follow it and joins the work list, linked
// through its next field; a block already absorbed is dropped (false).
bool UnitAllocator::joinedBlock(ArenaRef b, MergeWork& work) {
    FreeBlock* block = freeBlock(b);
    std::uint32_t units = block->units;
    if (units == 0) return false;
    for (;;) {
        std::uint64_t following = std::uint64_t(b) + std::uint64_t(units) * unitSize;
        if (following >= arenaSize_ || !isFreeStart(static_cast<ArenaRef>(following))) break;
        FreeBlock* absorbed = freeBlock(static_cast<ArenaRef>(following));
        units += absorbed->units;
        absorbed->units = 0;
    }
    block->units = units;
    block->next = 0;
    if (work.tail != 0) freeBlock(work.tail)->next = b;
    else work.head = b;
    work.tail = b;
    return true;
}

// A run of the work list: longer than largestBlockUnits it is cut into blocks of that size from the low
// end, the rest is filed by its size; a block absorbed after it joined the list is skipped.
void UnitAllocator::fileRun(ArenaRef b) {
    std::uint32_t n = freeBlock(b)->units;
    if (n == 0) return;
    while (n > largestBlockUnits) {
        pushFreeBlock(sizeClassCount - 1, b, largestBlockUnits);
        b += largestBlockUnits * unitSize;
        n -= largestBlockUnits;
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
    std::uint32_t used = arenaSize_ - (highEdge_ - lowEdge_) - (unitsBase_ - textTop_);
    for (int m = 0; m < sizeClassCount; ++m) used -= freeLists_[m].count * unitsOfClass[m] * unitSize;
    return used;
}

ArenaRef UnitAllocator::liftBlock(ArenaRef b, int units) {
    int k = classOfUnits[units];
    if (b > unitsBase_ + lowZoneBytes) return b;
    if (b > freeLists_[k].head) return b;
    ArenaRef nb = popFreeBlock(k);
    copyUnits(nb, b, units);
    pushFreeBlock(parkedList, b, unitsOfClass[k]);
    ++counters.liftedBlocks;
    return nb;
}

void UnitAllocator::dropContextUnit(ArenaRef u) {
    pushFreeBlock(u > unitsBase_ + lowZoneBytes ? 0 : parkedList, u, 1);
}

void UnitAllocator::reserveSpareUnit() {
    ArenaRef u = takeContextUnit();
    if (u == 0) {
        spareUnit_ = unitsBase_;
    } else if (u == unitsBase_) {
        unitsBase_ += unitSize;
        spareUnit_ = unitsBase_;
    } else {
        spareUnit_ = u;
    }
    spareUsed_ = false;
}

void UnitAllocator::reclaimLowRun() {
    int walked[sizeClassCount] = {};
    if (spareUnit_ != unitsBase_) {
        if (spareUsed_) unitsBase_ += unitSize;
        else pushFreeBlock(0, spareUnit_, 1);
    }

    // The gap may hold stale free stamps from before a restart: never read it.
    ArenaRef stop = lowEdge_ != highEdge_ ? lowEdge_ : arenaSize_;
    ArenaRef u = unitsBase_;
    bool any = false;
    while (u != stop && u < arenaSize_ && isFreeStart(u)) {
        FreeBlock* block = freeBlock(u);
        std::uint32_t units = block->units;
        block->stamp = 0;
        ++walked[classOfUnits[units]];
        u += units * unitSize;
        any = true;
    }
    if (!any) return;
    unitsBase_ = u;
    ++counters.reclaimedRuns;

    // Unlink the walked blocks: all of them from the parked list, then just enough from each class.
    auto unlinkWalked = [&](int list, bool untilCounted) {
        ArenaRef prev = 0;
        ArenaRef b = freeLists_[list].head;
        while (b != 0) {
            if (untilCounted && walked[list] <= 0) break;
            const FreeBlock* block = freeBlock(b);
            ArenaRef next = block->next;
            if (block->stamp == 0) {
                if (prev != 0) freeBlock(prev)->next = next;
                else freeLists_[list].head = next;
                --freeLists_[list].count;
                --walked[classOfUnits[block->units]];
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
