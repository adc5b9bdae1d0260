// One single-stream file, in one place for every caller (the library's calls, the multi-block
// workers, the counting tools): the header, the arena, the coding loop and the checksum
// trailer when compressing; the arena and the loop after a header the caller has read and
// judged when restoring. The caller brings the run object, so it can read the counters after.
#pragma once

#include <cstdint>

#include "rangecoder/byte_stream.h"
#include "stream/checksum_trailer.h"
#include "stream/coding_loop.h"
#include "stream/container.h"
#include "stream/model_coder.h"
#include "vask/vask_types.hpp"

namespace vask {

// Tells an observer what a coding loop does: the start once the arena exists, then the loop's
// steps with the uncompressed side's position, the compressed side's and the arena's use.
template <class Stream>
class ObservingMonitor {
public:
    ObservingMonitor(Observer& observer, const PartStart& start) : observer_(observer), start_(start) {}

    void begin(const ModelCoder& coder, const Stream& uncompressed) {
        coder_ = &coder;
        uncompressed_ = &uncompressed;
        observer_.started(start_);
    }
    // Out of line: every 256th byte is rare enough, and the loop keeps its registers for the
    // per-byte work.
    [[gnu::noinline]] void step(std::uint64_t i, std::uint64_t length) {
        Progress progress;
        progress.sourceBytes = uncompressed_->position();
        progress.packedBytes = containerHeaderSize + coder_->packedPosition();
        progress.arenaBytes = coder_->usedMemory();
        progress.last = i == length;
        observer_.advanced(progress);
    }

private:
    Observer& observer_;
    PartStart start_;
    const ModelCoder* coder_ = nullptr;
    const Stream* uncompressed_ = nullptr;
};

// Writes the complete file of `length` bytes of `input` onto `packed`: header, body and, unless
// `checksum` says none, the trailer. `coder` is fresh; `bodyEnd` receives the size without the
// trailer (what the statistics report calls the total). Bytes after `length` are not read.
template <class Monitor>
Status writeSingleStream(ModelCoder& coder, ByteSource& input, std::uint64_t length, const ModelSettings& settings,
                         Checksum checksum, ByteSink& packed, Monitor& monitor, std::uint64_t& bodyEnd) {
    if (!settingsAreValid(settings)) return Status::invalidSettings;
    if (length > maxSourceLength) return Status::tooLarge;
    const ContainerHeader header = makeHeader(settings, static_cast<std::uint32_t>(length));
    std::uint8_t headerBytes[containerHeaderSize];
    writeHeader(header, headerBytes);
    if (!packed.write(headerBytes, sizeof headerBytes)) return Status::writeError;
    if (!coder.createArena(header.memoryMB)) return Status::notEnoughMemory;

    Xxh64 digest;
    digest.add(headerBytes);
    DigestingSource digested(input, digest);
    ByteReader reader(checksum == Checksum::xxh64 ? static_cast<ByteSource&>(digested) : input, length);
    monitor.begin(coder, reader);
    Status status = encodeBody(coder, packed, reader, settings, length, monitor);
    if (status != Status::ok) return status;
    bodyEnd = containerHeaderSize + coder.packedPosition();
    if (checksum == Checksum::none) return Status::ok;
    std::uint8_t trailer[trailerSize];
    writeTrailer(digest.value(), trailer);
    return packed.write(trailer, sizeof trailer) ? Status::ok : Status::writeError;
}

// Restores the body that follows `header` in `packed` onto `output`, reading exactly to the
// body's end. `coder` is fresh; the header must be valid.
template <class Monitor>
Status readSingleStreamBody(ModelCoder& coder, const ContainerHeader& header, ByteReader& packed, ByteSink& output,
                            Monitor& monitor) {
    if (!coder.createArena(header.memoryMB)) return Status::notEnoughMemory;
    ByteWriter writer(output);
    monitor.begin(coder, writer);
    return decodeBody(coder, packed, writer, header, monitor);
}

// Runs `run` with a monitor that tells `observer` (none when it is null); `Stream` is the
// uncompressed side's stream type.
template <class Stream, class Run>
Status withMonitor(Observer* observer, const PartStart& start, Run run) {
    if (observer == nullptr) {
        SilentMonitor monitor;
        return run(monitor);
    }
    ObservingMonitor<Stream> monitor(*observer, start);
    return run(monitor);
}

// The settings a header holds.
inline ModelSettings settingsOf(const ContainerHeader& header) {
    return ModelSettings{header.order, header.memoryMB, header.e8Enabled != 0, header.cutoffMode != 0};
}

}  // namespace vask
