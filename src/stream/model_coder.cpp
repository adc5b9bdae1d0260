// The run object's start, finish and figures; the per-byte calls are inline in its header.
#include "stream/model_coder.h"

namespace vask {

ModelCoder::ModelCoder() : impl_(std::make_unique<ModelCoderImpl>()) {}
ModelCoder::~ModelCoder() = default;

bool ModelCoder::createArena(std::uint32_t megabytes) { return impl_->memory.createArena(megabytes); }

// The arena must exist already. Attaching clears the writer's count and failure flag, and decoding
// = 0 later makes finishCoding flush.
void ModelCoder::startEncoding(ByteSink& packed, int order, bool cutoffMode) {
    ModelCoderImpl& run = *impl_;
    run.writer.attach(&packed);
    run.coder.decoding = 0;
    run.coder.startEncoder(run.writer);
    run.model.start(order, cutoffMode);
}

bool ModelCoder::startDecoding(ByteReader& packed, int order, bool cutoffMode) {
    ModelCoderImpl& run = *impl_;
    run.packed = &packed;
    // The reader may already stand past a header, so body positions are measured from here.
    run.packedStart = packed.position();
    const std::uint64_t overrunBefore = packed.overrun();
    run.coder.decoding = 1;
    // A well-formed body always starts with the encoder's initial held-back byte 0x00.
    run.coder.code = 0;
    run.coder.startDecoder(packed);
    // A read past the end yields 0xFF without moving the position, so a three-byte body gives 3
    // here, not 5. The first byte has left the 32-bit code by now; only firstByte still shows it.
    bool firstByteZero = packed.position() - run.packedStart == 5 && run.coder.firstByte == 0;
    run.model.start(order, cutoffMode);
    return firstByteZero && packed.overrun() == overrunBefore;
}

bool ModelCoder::startDecoding(ByteSource& packed, int order, bool cutoffMode) {
    impl_->reader.attach(&packed);
    return startDecoding(impl_->reader, order, cutoffMode);
}

// The flush must precede the drain, since it puts the coder's held bytes into the writer. The
// arena goes even after a write error, so another run needs createArena again.
bool ModelCoder::finishCoding() {
    ModelCoderImpl& run = *impl_;
    bool ok = true;
    if (run.coder.decoding == 0) {
        run.coder.flushEncoder();
        ok = run.writer.drain();
    }
    run.memory.destroyArena();
    return ok;
}

// While encoding, bytes the coder still holds are not counted, so the size is final only after
// finishCoding.
std::uint64_t ModelCoder::packedPosition() const {
    return impl_->coder.decoding ? impl_->packed->position() - impl_->packedStart : impl_->writer.position();
}

std::uint32_t ModelCoder::usedMemory() const { return impl_->memory.usedMemory(); }

Statistics ModelCoder::statistics() const {
    Statistics statistics;
    for (int i = 0; i < costClassCount; ++i) statistics.bytes[i] = impl_->counters[i].bytes;
    return statistics;
}

}  // namespace vask
