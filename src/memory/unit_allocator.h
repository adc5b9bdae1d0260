// The model arena and its unit allocator. All model records live in one block: text grows up
// from the bottom, 12-byte units are handed out from the top by 38 size classes. Every choice of
// list, order of pushes and split here decides where records land, hence when the arena fills,
// hence the compressed bytes: the allocator is part of the file format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vask {

using ArenaRef = std::uint32_t;  // offset from the arena base; 0 is null

// Bytes kept mapped and readable past the arena's end: wide scans load whole blocks of entries
// and may read beyond the last record; what they read there never counts.
constexpr std::size_t arenaReadSlack = 4096;

// Every multi-byte value in the arena is read and written through these: the arena is plain
// bytes, records overlap (a binary context holds its entry where a larger one keeps its total)
// and nothing there is aligned, so typed loads would break the aliasing rules.
inline std::uint16_t load16(const std::uint8_t* p) { std::uint16_t v; std::memcpy(&v, p, 2); return v; }
inline std::uint32_t load32(const std::uint8_t* p) { std::uint32_t v; std::memcpy(&v, p, 4); return v; }
inline void store16(std::uint8_t* p, std::uint16_t v) { std::memcpy(p, &v, 2); }
inline void store32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

// A 16- or 32-bit field of a record, kept as bytes: reads and writes go through the helpers
// above, so records can keep their field syntax and still be only bytes to the compiler.
template <class T>
class ByteField {
public:
    static_assert(sizeof(T) == 2 || sizeof(T) == 4, "record fields are 16 or 32 bits");
    ByteField() = default;
    ByteField(T v) { set(v); }
    ByteField& operator=(T v) {
        set(v);
        return *this;
    }
    operator T() const {
        if constexpr (sizeof(T) == 2) return load16(bytes_);
        else return load32(bytes_);
    }

private:
    void set(T v) {
        if constexpr (sizeof(T) == 2) store16(bytes_, v);
        else store32(bytes_, v);
    }
    std::uint8_t bytes_[sizeof(T)];
};

// The numbers that decide where blocks land, and so when the arena fills.
// A unit: one context record, or two entries.
constexpr std::uint32_t unitSize = 12;
// Block sizes from 1 to largestBlockUnits units, in this many classes (sizeClasses below).
constexpr int sizeClassCount = 38;
constexpr std::uint32_t largestBlockUnits = 128;
// The list after the classes: blocks in the low zone, kept out of use so that the text can
// take the zone back.
constexpr int parkedList = 38;
// The first word of a free block (no context record starts with it).
constexpr std::uint32_t freeStamp = 0xFFFFFFFFu;
// The bottom of the units area, this many bytes, which the pruning policy hands back to the text.
constexpr std::uint32_t lowZoneBytes = 0x20000;
// The units area starts as unitsShareBytes of every arenaShareBytes of the arena (at the top).
constexpr std::uint32_t unitsShareBytes = 84;
constexpr std::uint32_t arenaShareBytes = 96;
// The slow path merges the free blocks after 2^(firstMergeShift + merges so far) calls.
constexpr int firstMergeShift = 13;
// From this many free blocks on, a merge reads the lists in segments side by side.
constexpr std::uint64_t segmentedListingMin = 4096;

struct SizeClassTables {
    std::uint8_t unitsOfClass[sizeClassCount];
    std::uint8_t classOfUnits[largestBlockUnits + 1];
    constexpr SizeClassTables() : unitsOfClass(), classOfUnits() {
        int k = 0;
        for (int n = 1; n <= 4; ++n) unitsOfClass[k++] = static_cast<std::uint8_t>(n);
        for (int n = 6; n <= 12; n += 2) unitsOfClass[k++] = static_cast<std::uint8_t>(n);
        for (int n = 15; n <= 24; n += 3) unitsOfClass[k++] = static_cast<std::uint8_t>(n);
        for (int n = 28; n <= int(largestBlockUnits); n += 4) unitsOfClass[k++] = static_cast<std::uint8_t>(n);
        int c = 0;
        for (int n = 1; n <= int(largestBlockUnits); ++n) {
            if (unitsOfClass[c] < n) ++c;
            classOfUnits[n] = static_cast<std::uint8_t>(c);
        }
    }
};
inline constexpr SizeClassTables sizeClasses{};
inline constexpr const std::uint8_t* unitsOfClass = sizeClasses.unitsOfClass;
inline constexpr const std::uint8_t* classOfUnits = sizeClasses.classOfUnits;
static_assert(sizeClasses.unitsOfClass[sizeClassCount - 1] == largestBlockUnits);

// The first unit of a free block, as the lists and the merge read it, in place of the record
// the block held.
struct FreeBlock {
    ByteField<std::uint32_t> stamp;  // freeStamp while free; 0 once reclaimed for the text
    ByteField<ArenaRef> next;        // the next block of its list, or of a merge's work list
    ByteField<std::uint32_t> units;  // its length; 0 in a block a merge has joined to another
};
static_assert(sizeof(FreeBlock) == unitSize && alignof(FreeBlock) == 1, "a free block's head fills one unit");
static_assert(offsetof(FreeBlock, next) == 4 && offsetof(FreeBlock, units) == 8);

struct FreeList {
    std::uint32_t count = 0;
    ArenaRef head = 0;
};

// How often the rare paths ran; tests use them to prove their inputs reach those paths.
struct AllocatorCounters {
    std::uint64_t merges = 0;
    std::uint64_t slowSplits = 0;
    std::uint64_t textBorrows = 0;
    std::uint64_t liftedBlocks = 0;
    std::uint64_t reclaimedRuns = 0;
    std::uint64_t spareCopies = 0;
    std::uint64_t segmentedListings = 0;
};

class FreeListSegments;
struct AllocatorTestAccess;

class UnitAllocator {
public:
    UnitAllocator() = default;
    ~UnitAllocator() { destroyArena(); }
    UnitAllocator(const UnitAllocator&) = delete;
    UnitAllocator& operator=(const UnitAllocator&) = delete;

    bool createArena(std::uint32_t megabytes);
    void destroyArena();
    void resetArena();

    template <class T>
    T* at(ArenaRef ref) const { return reinterpret_cast<T*>(base_ + ref); }
    std::uint8_t* bytes(ArenaRef ref) const { return base_ + ref; }

    inline ArenaRef takeContextUnit() {
        if (highEdge_ != lowEdge_) {
            highEdge_ -= unitSize;
            return highEdge_;
        }
        if (freeLists_[0].head != 0) return popFreeBlock(0);
        return takeUnitsSlow(0);
    }

    inline ArenaRef takeUnits(int k) {
        if (freeLists_[k].head != 0) return popFreeBlock(k);
        std::uint32_t need = unitsOfClass[k] * unitSize;
        if (lowEdge_ + need <= highEdge_) {
            ArenaRef b = lowEdge_;
            lowEdge_ += need;
            return b;
        }
        return takeUnitsSlow(k);
    }

    ArenaRef takeUnitsSlow(int k);

    inline void releaseBlock(ArenaRef b, int n) {
        int j = classOfUnits[n];
        pushFreeBlock(j, b, unitsOfClass[j]);
    }

    ArenaRef growBlock(ArenaRef b, int n);
    ArenaRef shrinkBlock(ArenaRef b, int oldUnits, int newUnits);
    void splitBlock(ArenaRef b, int oldClass, int newClass);

    FreeBlock* freeBlock(ArenaRef b) const { return reinterpret_cast<FreeBlock*>(base_ + b); }

    inline void pushFreeBlock(int list, ArenaRef b, std::uint32_t units) {
        FreeBlock* block = freeBlock(b);
        block->next = freeLists_[list].head;
        freeLists_[list].head = b;
        block->stamp = freeStamp;
        block->units = units;
        ++freeLists_[list].count;
    }

    inline ArenaRef popFreeBlock(int list) {
        ArenaRef b = freeLists_[list].head;
        freeLists_[list].head = freeBlock(b)->next;
        --freeLists_[list].count;
        return b;
    }

    inline void copyUnits(ArenaRef to, ArenaRef from, int units) {
        if (to != from) std::memcpy(base_ + to, base_ + from, static_cast<std::size_t>(units) * unitSize);
    }

    void mergeFreeBlocks();
    std::uint32_t usedMemory() const;

    // Reclaiming the bottom of the units area for the text, used by the pruning policy.
    ArenaRef liftBlock(ArenaRef b, int units);
    void dropContextUnit(ArenaRef u);
    void reserveSpareUnit();
    void reclaimLowRun();

    bool isFreeStart(ArenaRef u) const { return freeBlock(u)->stamp == freeStamp; }

    // The arena's layout, bottom to top: the text up to textTop, free room for it up to
    // unitsBase, units up to lowEdge, the gap not handed out yet up to highEdge, units again.
    std::uint8_t* base() const { return base_; }
    std::uint32_t arenaSize() const { return arenaSize_; }
    ArenaRef textTop() const { return textTop_; }
    ArenaRef unitsBase() const { return unitsBase_; }
    ArenaRef lowEdge() const { return lowEdge_; }
    ArenaRef highEdge() const { return highEdge_; }
    const FreeList& freeList(int list) const { return freeLists_[list]; }
    ArenaRef spareUnit() const { return spareUnit_; }

    // The text: the model makes room for a byte (and writes it at the place that comes back),
    // takes the last one back when a context takes over from it, and drops it all when the
    // arena is full.
    ArenaRef growText() { return textTop_++; }
    void takeBackText() { --textTop_; }
    void dropText() { textTop_ = 0; }
    // A pruning pass: no spare unit kept (reclaimLowRun then only reclaims), and the merges
    // counted down from the start again after it.
    void forgetSpareUnit() { spareUnit_ = unitsBase_; }
    void markSpareUnitUsed() { spareUsed_ = true; }
    void restartMergeCountdown() {
        mergeRounds_ = 0;
        mergeCountdown_ = 0;
    }

    AllocatorCounters counters;

private:
    ArenaRef takeFromLargerClass(int k);
    // A merge's work list, linked through the blocks.
    struct MergeWork {
        ArenaRef head = 0;
        ArenaRef tail = 0;
    };
    bool mergeInSegments();
    bool joinedBlock(ArenaRef b, MergeWork& work);
    void fileRun(ArenaRef b);
    friend class FreeListSegments;
    friend struct AllocatorTestAccess;  // the tests' view of the fields, in tests/support

    std::uint8_t* base_ = nullptr;
    std::uint32_t arenaSize_ = 0;
    ArenaRef textTop_ = 0;
    ArenaRef unitsBase_ = 0;
    ArenaRef lowEdge_ = 0;
    ArenaRef highEdge_ = 0;
    FreeList freeLists_[sizeClassCount + 1];
    // Unsigned: from the 19th merge on it reaches 1 << 31 and beyond; only its test against 0 matters.
    std::uint32_t mergeCountdown_ = 0;
    std::int32_t mergeRounds_ = 0;
    ArenaRef spareUnit_ = 0;
    bool spareUsed_ = false;
    // How many blocks of a merge are held in memory at once; tests lower it to reach every path.
    std::uint32_t mergeWindowBlocks_ = 8192;
    std::size_t mappedSize_ = 0;
};

}  // namespace vask
