// Public interface of the Vask engine: a stateful model coder that turns bytes into the
// compressed body and back, plus whole-buffer helpers for callers that hold data in memory.
// One ModelCoder is one run; any number of them may live side by side in a process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vask {

// Where compressed bytes go. Called only when an internal buffer fills or at the end of a run,
// never per byte. Returns false on a write error (the run then reports failure).
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual bool write(const std::uint8_t* data, std::size_t length) = 0;
};

// Where compressed bytes come from. Returns the number of bytes read (0 at the end of the
// data) or -1 on a read error.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual long read(std::uint8_t* data, std::size_t capacity) = 0;
};

// The seven classes of coding events, in the order of their counters.
enum CostClass : int {
    costBinarySymbol = 0,
    costBinaryEscape = 1,
    costUnmaskedRank0 = 2,
    costUnmaskedEscape = 3,
    costUnmaskedSymbol = 4,
    costMaskedEscape = 5,
    costMaskedSymbol = 6,
    costClassCount = 7
};

// Bytes of output each event class would cost if coded alone.
struct Statistics {
    std::uint32_t bytes[costClassCount] = {};
};

// The settings that shape the model and are stored in the compressed file's header.
struct ModelSettings {
    int order = 16;          // 2..256
    int memoryMB = 256;      // 1..4000
    bool e8Enabled = true;   // x86 call-address filter on the uncompressed side
    bool cutoffMode = false; // prune the model instead of restarting when the arena fills
};

class ModelCoderImpl;

// The coding object: range coder, cost counters, arena and context model for one run.
// Order of use: createArena, startEncoding or startDecoding, one encodeByte or decodeByte
// per byte, finishCoding.
class ModelCoder {
public:
    ModelCoder();
    ~ModelCoder();
    ModelCoder(const ModelCoder&) = delete;
    ModelCoder& operator=(const ModelCoder&) = delete;

    // Obtains the arena of megabytes x 2^20 zero-filled bytes; false if the memory cannot be had.
    bool createArena(std::uint32_t megabytes);

    void startEncoding(ByteSink& packed, int order, bool cutoffMode);
    void encodeByte(int symbol);

    // Reads the first five body bytes. False if the body does not start with 0x00 (damaged).
    bool startDecoding(ByteSource& packed, int order, bool cutoffMode);
    // The next byte, or -1 when the stream proves damaged (an escape past the root context,
    // or a read past the end of the body).
    int decodeByte();

    // Flushes the encoder (when encoding) and gives the arena back. False on a write error.
    bool finishCoding();

    // Compressed bytes written or consumed so far (header not included).
    std::uint64_t packedPosition() const;
    // Bytes of the arena in use (text plus units not free).
    std::uint32_t usedMemory() const;
    Statistics statistics() const;
    // True once the sink has reported a write error.
    bool writeFailed() const;
    // True once the source has reported a read error.
    bool readFailed() const;

    ModelCoderImpl& impl() { return *impl_; }

private:
    std::unique_ptr<ModelCoderImpl> impl_;
};

// The 10-byte container header.
struct ContainerHeader {
    std::uint32_t sourceLength = 0;
    std::uint16_t order = 16;
    std::uint16_t memoryMB = 256;
    std::uint8_t e8Enabled = 1;
    std::uint8_t cutoffMode = 0;
};
constexpr std::size_t containerHeaderSize = 10;

// The header a compressor writes for these settings and this source length.
ContainerHeader makeHeader(const ModelSettings& settings, std::uint32_t sourceLength);
void writeHeader(const ContainerHeader& header, std::uint8_t out[containerHeaderSize]);
ContainerHeader readHeader(const std::uint8_t in[containerHeaderSize]);
// A header the decompressor can trust: order 2..256, memory 1..4000, flags 0 or 1.
bool headerIsValid(const ContainerHeader& header);

enum class Status { ok, notEnoughMemory, damaged, invalidHeader, tooLarge };

// Whole-buffer helpers: the complete compressed file (header and body) for a buffer, and back.
Status compressBuffer(const std::vector<std::uint8_t>& input, const ModelSettings& settings,
                      std::vector<std::uint8_t>& output, Statistics* statistics = nullptr);
Status decompressBuffer(const std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& output);

}  // namespace vask
