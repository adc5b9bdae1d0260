// Internal layout of a ModelCoder run: streams, coder, counters, arena and model in one object.
#pragma once

#include "coder/byte_stream.h"
#include "coder/range_coder.h"
#include "memory/unit_allocator.h"
#include "model/context_model.h"
#include "vask/vask.h"

namespace vask {

class ModelCoderImpl {
public:
    ModelCoderImpl() : model(memory, coder, counters) {}

    ByteWriter writer;
    ByteReader reader;
    RangeCoder coder;
    CostCounter counters[costClassCount];
    UnitAllocator memory;
    ContextModel model;
};

}  // namespace vask
