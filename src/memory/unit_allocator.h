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

constexpr std::uint32_t unitSize = 12;
constexpr int sizeClassCount = 38;
constexpr int parkedList = 38;
constexpr std::uint32_t freeStamp = 0xFFFFFFFFu;
constexpr std::uint32_t lowZoneBytes = 0x20000;
// From this many free blocks on, a merge reads the lists in segments side by side.
constexpr std::uint64_t segmentedListingMin = 4096;

struct SizeClassTables {
    std::uint8_t unitsOfClass[sizeClassCount];
    std::uint8_t classOfUnits[129];
    constexpr SizeClassTables() : unitsOfClass(), classOfUnits() {
        int k = 0;
        for (int n = 1; n <= 4; ++n) unitsOfClass[k++] = static_cast<std::uint8_t>(n);
        for (int n = 6; n <= 12; n += 2) unitsOfClass[k++] = static_cast<std::uint8_t>(n);
        for (int n = 15; n <= 24; n += 3) unitsOfClass[k++] = static_cast<std::uint8_t>(n);
        for (int n = 28; n <= 128; n += 4) unitsOfClass[k++] = static_cast<std::uint8_t>(n);
        int c = 0;
        for (int n = 1; n <= 128; ++n) {
            if (unitsOfClass[c] < n) ++c;
            classOfUnits[n] = static_cast<std::uint8_t>(c);
        }
    }
};
inline constexpr SizeClassTables sizeClasses{};
inline constexpr const std::uint8_t* unitsOfClass = sizeClasses.unitsOfClass;
inline constexpr const std::uint8_t* classOfUnits = sizeClasses.classOfUnits;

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
    T* at(ArenaRef ref) const { return reinterpret_cast<T*>(base + ref); }
    std::uint8_t* bytes(ArenaRef ref) const { return base + ref; }

    inline ArenaRef takeContextUnit() {
        if (highEdge != lowEdge) {
            highEdge -= unitSize;
            return highEdge;
        }
        if (freeLists[0].head != 0) return popFreeBlock(0);
        return takeUnitsSlow(0);
    }

    inline ArenaRef takeUnits(int k) {
        if (freeLists[k].head != 0) return popFreeBlock(k);
        std::uint32_t need = unitsOfClass[k] * unitSize;
        if (lowEdge + need <= highEdge) {
            ArenaRef b = lowEdge;
            lowEdge += need;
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

    inline void pushFreeBlock(int list, ArenaRef b, std::uint32_t units) {
        std::uint8_t* p = base + b;
        store32(p + 4, freeLists[list].head);
        freeLists[list].head = b;
        store32(p, freeStamp);
        store32(p + 8, units);
        ++freeLists[list].count;
    }

    inline ArenaRef popFreeBlock(int list) {
        ArenaRef b = freeLists[list].head;
        freeLists[list].head = load32(base + b + 4);
        --freeLists[list].count;
        return b;
    }

    inline void copyUnits(ArenaRef to, ArenaRef from, int units) {
        if (to != from) std::memcpy(base + to, base + from, static_cast<std::size_t>(units) * unitSize);
    }

    void mergeFreeBlocks();
    std::uint32_t usedMemory() const;

    // Reclaiming the bottom of the units area for the text, used by the pruning policy.
    ArenaRef liftBlock(ArenaRef b, int units);
    void dropContextUnit(ArenaRef u);
    void reserveSpareUnit();
    void reclaimLowRun();

    static std::uint32_t load32(const std::uint8_t* p) { return vask::load32(p); }
    static void store32(std::uint8_t* p, std::uint32_t v) { vask::store32(p, v); }
    bool isFreeStart(ArenaRef u) const { return load32(base + u) == freeStamp; }

    std::uint8_t* base = nullptr;
    std::uint32_t arenaSize = 0;
    ArenaRef textTop = 0;
    ArenaRef unitsBase = 0;
    ArenaRef lowEdge = 0;
    ArenaRef highEdge = 0;
    FreeList freeLists[sizeClassCount + 1];
    // Unsigned: from the 19th merge on it reaches 1 << 31 and beyond; only its test against 0 matters.
    std::uint32_t mergeCountdown = 0;
    std::int32_t mergeRounds = 0;
    ArenaRef spareUnit = 0;
    bool spareUsed = false;
    // How many blocks of a merge are held in memory at once; tests lower it to reach every path.
    std::uint32_t mergeWindowBlocks = 8192;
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
    std::size_t mappedSize_ = 0;
};

}  // namespace vask
