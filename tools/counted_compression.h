// Compression through the engine's internal run object, handing back the statistics and the
// allocator's and the model's event counters: what the tests and the development tools read to
// see how a run went inside.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/coding_loop.h"
#include "engine/container.h"
#include "engine/memory_streams.h"
#include "engine/model_coder.h"
#include "vask/vask.h"

namespace vask::samples {

using Bytes = std::vector<std::uint8_t>;

struct PackedRun {
    bool ok = false;
    Bytes file;  // header and body, as compressBuffer makes them
    Statistics statistics;
    AllocatorCounters memory;
    ModelCounters model;
};

// compressBuffer's steps with a coder of our own, so that its counters can be read afterwards.
inline PackedRun compressCounted(const Bytes& input, const ModelSettings& settings) {
    PackedRun run;
    ContainerHeader header = makeHeader(settings, static_cast<std::uint32_t>(input.size()));
    ModelCoder coder;
    if (!headerIsValid(header) || !coder.createArena(header.memoryMB)) return run;
    run.file.resize(containerHeaderSize);
    writeHeader(header, run.file.data());
    VectorSink sink(run.file);
    MemorySource source(input);
    ByteReader reader(source, input.size());
    SilentMonitor monitor;
    run.ok = encodeBody(coder, sink, reader, settings, input.size(), monitor) == Status::ok;
    run.statistics = coder.statistics();
    run.memory = coder.impl().memory.counters;
    run.model = coder.impl().model.counters;
    return run;
}

}  // namespace vask::samples
