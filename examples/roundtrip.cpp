// A program that uses the installed vask library: compresses a text in memory, restores it,
// and compresses it once more through the stream interface with an observer, which must give
// the same bytes (the vask program writes these very bytes too). Exit code 0 when all of that
// holds.
#include <vask/vask.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A source that reads from a buffer in small pieces, as a socket or a pipe would deliver.
class PieceSource final : public vask::ByteSource {
public:
    explicit PieceSource(const std::vector<std::uint8_t>& data) : data_(data) {}
    long read(std::uint8_t* data, std::size_t capacity) override {
        std::size_t length = std::min<std::size_t>({capacity, data_.size() - next_, std::size_t{1000}});
        std::memcpy(data, data_.data() + next_, length);
        next_ += length;
        return static_cast<long>(length);
    }

private:
    const std::vector<std::uint8_t>& data_;
    std::size_t next_ = 0;
};

// Hears how a run went: the figures of its last progress report and its end.
class LastFigures final : public vask::Observer {
public:
    void advanced(const vask::Progress& progress) override { last = progress; }
    void finished(const vask::PartEnd& partEnd) override { end = partEnd; }
    vask::Progress last;
    vask::PartEnd end;
};

}  // namespace

int main() {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i % 37) + " of a text that repeats itself\n";
    const std::vector<std::uint8_t> original(text.begin(), text.end());

    vask::ModelSettings settings;
    settings.memoryMB = 16;
    std::vector<std::uint8_t> packed, restored;
    if (vask::compressBuffer(original, settings, packed) != vask::Status::ok ||
        vask::decompressBuffer(packed, restored) != vask::Status::ok || restored != original) {
        std::fprintf(stderr, "buffer round trip failed\n");
        return 1;
    }

    std::vector<std::uint8_t> streamed;
    PieceSource source(original);
    vask::VectorSink sink(streamed);  // the library's own memory sink
    LastFigures figures;
    vask::Status status = vask::compressStream(source, original.size(), settings, sink, nullptr, &figures);
    if (status != vask::Status::ok) {
        std::fprintf(stderr, "%s\n", vask::statusMessage(status));
        return 1;
    }
    if (streamed != packed || !figures.last.last || figures.end.sourceBytes != original.size() ||
        !figures.end.checksummed) {
        std::fprintf(stderr, "stream compression differs from buffer compression\n");
        return 1;
    }
    std::printf("vask %s: %zu bytes into %zu and back\n", vask::versionString(), original.size(), packed.size());
    return 0;
}
