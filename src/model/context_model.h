// Placeholder model (replaced by the context model).
#pragma once
#include "coder/range_coder.h"
#include "memory/unit_allocator.h"
namespace vask {
class ContextModel {
public:
    ContextModel(UnitAllocator& m, RangeCoder& c, CostCounter* k) : memory_(m), coder_(c), counters_(k) {}
    void start(int, bool) {}
    void encodeByte(int s) { coder_.encodeInterval(s, s + 1, 256); counters_[4].charge(s, s + 1, 256); }
    int decodeByte() { int s = coder_.getTarget(256); coder_.decodeInterval(s, s + 1, 256); counters_[4].charge(s, s + 1, 256); return s; }
private:
    UnitAllocator& memory_; RangeCoder& coder_; CostCounter* counters_;
};
}
