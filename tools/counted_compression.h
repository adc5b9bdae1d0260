// Compression through the engine's internal run object, handing back the statistics and the
// allocator's and the model's event counters: what the tests and the development tools read to
// see how a run went inside.
#pragma once

#include <cstdint>
#include <vector>

#include "stream/model_coder.h"
#include "stream/single_stream.h"
#include "vask/vask.hpp"

namespace vask::samples {

using Bytes = std::vector<std::uint8_t>;

struct PackedRun {
    bool ok = false;
    Bytes file;  // header and body alone, as compressBuffer makes them with Checksum::none
    Statistics statistics;
    AllocatorCounters memory;
    ModelCounters model;
};

// compressBuffer's steps with a coder of our own, so that its counters can be read afterwards.
// No trailer: the bytes that the pinned sizes and fingerprints fix.
inline PackedRun compressCounted(const Bytes& input, const ModelSettings& settings) {
    PackedRun run;
    ModelCoder coder;
    MemorySource source(input);
    VectorSink sink(run.file);
    SilentMonitor monitor;
    std::uint64_t bodyEnd = 0;
    run.ok = writeSingleStream(coder, source, input.size(), settings, Checksum::none, sink, monitor, bodyEnd) ==
             Status::ok;
    run.statistics = coder.statistics();
    run.memory = coder.impl().memory.counters;
    run.model = coder.impl().model.counters;
    return run;
}

}  // namespace vask::samples
