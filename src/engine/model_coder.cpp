// The run object's start, finish and figures; the per-byte calls are inline in its header.
#include "engine/model_coder.h"

namespace vask {

// Runs one encoding or decoding over a byte stream, with the coder, model, arena and both stream
// ends held in one implementation object. The arena is created first, then one of the start calls
// fixes the direction through the decoding flag, and finishCoding ends the run by that same flag.
ModelCoder::ModelCoder() : impl_(std::make_unique<ModelCoderImpl>()) {}
ModelCoder::~ModelCoder() = default;

bool ModelCoder::createArena(std::uint32_t megabytes) { return impl_->memory.createArena(megabytes); }

// The sink must outlive finishCoding, which still writes to it.
void ModelCoder::startEncoding(ByteSink& packed, int order, bool cutoffMode) {
    ModelCoderImpl& run = *impl_;
    run.writer.attach(&packed);
    run.coder.decoding = 0;
    run.coder.startEncoder(run.writer);
    run.model.start(order, cutoffMode);
}

bool ModelCoder::startDecoding(ByteSource& packed, int order, bool cutoffMode) {
    ModelCoderImpl& run = *impl_;
    run.reader.attach(&packed);
    run.coder.decoding = 1;
    // A well-formed body always starts with the encoder's initial held-back byte 0x00.
    run.coder.code = 0;
    run.coder.startDecoder(run.reader);
    // The start must have consumed exactly five bytes, the first of them zero. The model is
    // started even when this fails, so the caller has to check the result.
    bool firstByteZero = run.reader.position() == 5 && run.coder.firstByte == 0;
    run.model.start(order, cutoffMode);
    return firstByteZero && run.reader.overrun() == 0;
}

bool ModelCoder::finishCoding() {
    ModelCoderImpl& run = *impl_;
    bool ok = true;
    if (run.coder.decoding == 0) {
        // Flushing comes before draining, so the encoder's last bytes reach the sink too.
        run.coder.flushEncoder();
        ok = run.writer.drain();
    }
    // The arena is released in both directions, even when the drain failed.
    run.memory.destroyArena();
    return ok;
}

// When decoding, this counts from where the reader was attached, so decompressFirst adds the
// container header's size.
std::uint64_t ModelCoder::packedPosition() const {
    return impl_->coder.decoding ? impl_->reader.position() : impl_->writer.position();
}

std::uint32_t ModelCoder::usedMemory() const { return impl_->memory.usedMemory(); }

Statistics ModelCoder::statistics() const {
    Statistics statistics;
    for (int i = 0; i < costClassCount; ++i) statistics.bytes[i] = impl_->counters[i].bytes;
    return statistics;
}

}  // namespace vask
