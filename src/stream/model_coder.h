// The run object: one run's buffered compressed-side streams, range coder, cost counters, arena
// and context model in one object, with the small interface the coding loops use. Internal to
// the engine; library callers use the calls of vask/vask.h.
#pragma once

#include <cstdint>
#include <memory>

#include "memory/unit_allocator.h"
#include "model/context_model.h"
#include "rangecoder/byte_stream.h"
#include "rangecoder/range_coder.h"
#include "vask/vask_types.hpp"

namespace vask {

struct ModelCoderImpl {
    ModelCoderImpl() : model(memory, coder, counters) {}

    ByteWriter writer;
    ByteReader reader;                // the compressed input, unless the caller brings its own
    ByteReader* packed = &reader;     // the compressed input being decoded
    std::uint64_t packedStart = 0;    // its position where the body began
    RangeCoder coder;
    CostCounter counters[costClassCount];
    UnitAllocator memory;
    ContextModel model;
};

// Order of use: createArena, startEncoding or startDecoding, one encodeByte or decodeByte per
// byte, finishCoding.
class ModelCoder {
public:
    ModelCoder();
    ~ModelCoder();
    ModelCoder(const ModelCoder&) = delete;
    ModelCoder& operator=(const ModelCoder&) = delete;

    // Obtains the arena of megabytes x 2^20 zero-filled bytes; false if the memory cannot be had.
    bool createArena(std::uint32_t megabytes);

    void startEncoding(ByteSink& packed, int order, bool cutoffMode);
    void encodeByte(int symbol) { impl_->model.encodeByte(symbol); }
    // The same with the wide masked scans when `wide` (chosen once per run by the loops).
    template <bool wide>
    void encodeByteWith(int symbol) { bytePath<wide>().encode(symbol); }

    // Reads the first five body bytes. False if the body does not start with 0x00 (damaged).
    // The decoder reads from `packed` exactly the body's bytes; what follows stays in it.
    bool startDecoding(ByteReader& packed, int order, bool cutoffMode);
    // The same from a source of the body alone, through the run's own reader.
    bool startDecoding(ByteSource& packed, int order, bool cutoffMode);
    // The next byte, or -1 when the stream proves damaged (an escape past the root context,
    // or a read past the end of the body).
    int decodeByte() { return decodeByteWith<false>(); }
    template <bool wide>
    int decodeByteWith() { return bytePath<wide>().decode(); }

    // The per-byte calls, taken once before a coding loop: through it a byte reaches the model
    // without loading the run's parts again (the model's calls are opaque to the loop, so the
    // compiler cannot keep them in registers across a byte by itself).
    template <bool wide>
    struct BytePath {
        ContextModel& model;
        const ByteReader& packed;

        void encode(int symbol) {
#ifdef VASK_WIDE_SCAN
            if constexpr (wide) return model.encodeByteWide(symbol);
#endif
            model.encodeByte(symbol);
        }
        int decode() {
            int symbol;
#ifdef VASK_WIDE_SCAN
            if constexpr (wide) symbol = model.decodeByteWide();
            else
#endif
                symbol = model.decodeByte();
            // A well-formed body is never read past its end.
            if (packed.overrun() != 0) return -1;
            return symbol;
        }
    };
    template <bool wide>
    BytePath<wide> bytePath() { return {impl_->model, *impl_->packed}; }

    // After the last byte of a body is decoded: true if the decoder's window holds exactly what
    // the encoder's final flush left (the code is then 0). Damage in the body's last bytes
    // changes no decoded byte but fails this.
    bool decodedExactly() const { return impl_->coder.code == 0; }

    // Flushes the encoder (when encoding) and gives the arena back. False on a write error.
    bool finishCoding();

    // Compressed bytes written or consumed so far (header not included).
    std::uint64_t packedPosition() const;
    // Bytes of the arena in use (text plus units not free).
    std::uint32_t usedMemory() const;
    Statistics statistics() const;
    // True once the sink has reported a write error.
    bool writeFailed() const { return impl_->writer.failed(); }
    // True once the source has reported a read error.
    bool readFailed() const { return impl_->packed->failed(); }

    // For tests: the parts of the run.
    ModelCoderImpl& impl() { return *impl_; }

private:
    std::unique_ptr<ModelCoderImpl> impl_;
};

}  // namespace vask
