// The ModelCoder: one run's buffered streams, range coder, cost counters, arena and context
// model, behind the small public interface the driver and the tests use.
#include "coder/model_coder_impl.h"

namespace vask {

ModelCoder::ModelCoder() : impl_(std::make_unique<ModelCoderImpl>()) {}
ModelCoder::~ModelCoder() = default;

bool ModelCoder::createArena(std::uint32_t megabytes) { return impl_->memory.createArena(megabytes); }

void ModelCoder::startEncoding(ByteSink& packed, int order, bool cutoffMode) {
    ModelCoderImpl& m = *impl_;
    m.writer.attach(&packed);
    m.coder.decoding = 0;
    m.coder.startEncoder(m.writer);
    m.model.start(order, cutoffMode);
}

void ModelCoder::encodeByte(int symbol) { impl_->model.encodeByte(symbol); }

bool ModelCoder::startDecoding(ByteSource& packed, int order, bool cutoffMode) {
    ModelCoderImpl& m = *impl_;
    m.reader.attach(&packed);
    m.coder.decoding = 1;
    // A well-formed body always starts with the encoder's initial held-back byte 0x00.
    m.coder.code = 0;
    m.coder.startDecoder(m.reader);
    bool firstByteZero = m.reader.position() == 5 && m.coder.firstByte == 0;
    m.model.start(order, cutoffMode);
    return firstByteZero && m.reader.overrun() == 0;
}

int ModelCoder::decodeByte() {
    ModelCoderImpl& m = *impl_;
    int symbol = m.model.decodeByte();
    // A well-formed body is never read past its end.
    if (m.reader.overrun() != 0) return -1;
    return symbol;
}

bool ModelCoder::finishCoding() {
    ModelCoderImpl& m = *impl_;
    bool ok = true;
    if (m.coder.decoding == 0) {
        m.coder.flushEncoder();
        ok = m.writer.drain();
    }
    m.memory.destroyArena();
    return ok;
}

std::uint64_t ModelCoder::packedPosition() const {
    return impl_->coder.decoding ? impl_->reader.position() : impl_->writer.position();
}

std::uint32_t ModelCoder::usedMemory() const { return impl_->memory.usedMemory(); }

Statistics ModelCoder::statistics() const {
    Statistics s;
    for (int i = 0; i < costClassCount; ++i) s.bytes[i] = impl_->counters[i].bytes;
    return s;
}

bool ModelCoder::writeFailed() const { return impl_->writer.failed(); }
bool ModelCoder::readFailed() const { return impl_->reader.failed(); }

}  // namespace vask
