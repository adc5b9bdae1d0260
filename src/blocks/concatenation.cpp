// The library's restoring calls: the files of the input one after the other, each single-stream
// file checked against its trailer when it has one, and what may follow the last file: nothing,
// zero padding, or (after a file without checksum only) bytes the format says to ignore.
#include <algorithm>
#include <new>

#include "blocks/block_format.h"
#include "blocks/concatenation.h"
#include "blocks/library_calls.h"
#include "stream/checksum_trailer.h"
#include "stream/single_stream.h"

namespace vask {

namespace {

// Restores the single-stream file whose valid header starts at `packed`, and its trailer when
// one follows the body. An arena over the limit is refused before it is allocated.
Status restoreSingleStreamFile(ByteReader& packed, ByteSink& output, std::uint64_t memoryLimit, Observer* observer,
                               std::uint64_t fileNumber, PartEnd& end) {
    std::uint8_t headerBytes[containerHeaderSize];
    // A short read ends here, before `header` is built from a buffer that was only partly filled.
    if (packed.read(headerBytes, sizeof headerBytes) != static_cast<long>(sizeof headerBytes)) return Status::readError;
    const ContainerHeader header = readHeader(headerBytes);
    if (!arenaWithinLimit(header.memoryMB, memoryLimit)) return Status::overMemoryLimit;
    Xxh64 digest;
    // The digest starts with the header's bytes and must take them before the body is restored,
    // since the value compared with the trailer below covers both in that order.
    digest.add(headerBytes);
    DigestingSink digested(output, digest);
    ModelCoder coder;
    const PartStart start{settingsOf(header), 0, ThreadPlan{}, fileNumber};
    Status status = withMonitor<ByteWriter>(observer, start, [&](auto& monitor) {
        return readSingleStreamBody(coder, header, packed, digested, monitor);
    });
    if (status != Status::ok) return status;
    end.sourceBytes = header.sourceLength;
    // The length comes from the coder's own position, as the header is read outside it. A trailer
    // taken further down is not added to this count.
    end.packedBytes = containerHeaderSize + coder.packedPosition();
    std::span<const std::uint8_t> next = packed.peek(trailerSize);
    // Only an intact trailer is consumed here. Anything else stays unread in `packed`, so a
    // damaged one still returns ok at this point and is told apart by the caller's look at what
    // follows.
    if (lookAtTrailer(next) != TrailerLook::trailer) return packed.failed() ? Status::readError : Status::ok;
    if (trailerDigest(next.data()) != digest.value()) return Status::damaged;
    packed.skip(trailerSize);
    // Set only after the digest matched; restoreFilesFrom relies on it to decide whether foreign
    // bytes after the file are damage or may be ignored.
    end.checksummed = true;
    return Status::ok;
}

// Takes the rest of the input if it is all zero bytes.
bool restIsZero(ByteReader& packed) {
    // Zero windows are consumed as they pass, but the window holding the first nonzero byte is
    // left in place, so the caller can still peek at it. An empty window ends the loop with true,
    // whether the input ended or a read failed, so the caller must ask `failed()` afterwards.
    for (std::span<const std::uint8_t> next = packed.peek(ByteReader::capacity); !next.empty();
         next = packed.peek(ByteReader::capacity)) {
        if (std::any_of(next.begin(), next.end(), [](std::uint8_t byte) { return byte != 0; })) return false;
        packed.skip(next.size());
    }
    return true;
}

enum class Following { nothing, singleStream, multiBlock, padding, damagedTrailer, foreign, readError };

// Classifies the input after a restored file. The next file's header is only peeked at, because
// the restoring functions read it themselves. The order matters: a file header and a damaged
// trailer are looked for before restIsZero, which may consume input.
Following whatFollows(ByteReader& packed) {
    std::span<const std::uint8_t> next = packed.peek(blockFileHeaderSize);
    if (packed.failed()) return Following::readError;
    if (next.empty()) return Following::nothing;
    switch (identifyFormat(next)) {
        case Format::singleStream: return Following::singleStream;
        case Format::multiBlock: return Following::multiBlock;
        case Format::notCompressed: break;
    }
    // `first` must not be asked for more bytes than the span has, and fewer than a trailer's may
    // be left at the end of the input.
    if (lookAtTrailer(next.first(std::min(next.size(), trailerSize))) == TrailerLook::damaged)
        return Following::damagedTrailer;
    if (restIsZero(packed)) return packed.failed() ? Following::readError : Following::padding;
    // Reached only when a nonzero byte was found. The search covers one window starting at or
    // before that byte, not the whole rest of the input.
    if (holdsMarker(packed.peek(ByteReader::capacity))) return Following::damagedTrailer;
    return Following::foreign;
}

// The caller's sink, counted, so that a file of a concatenation knows where its bytes start
// in a sink that can read them back.
class CountedOutput final : public ByteSink {
public:
    explicit CountedOutput(ByteSink& next) : next_(next) {}
    bool write(const std::uint8_t* data, std::size_t length) override {
        // Counted before the write, so the total includes a write the caller's sink refuses.
        written_ += length;
        return next_.write(data, length);
    }
    std::uint64_t written() const { return written_; }

private:
    ByteSink& next_;
    std::uint64_t written_ = 0;
};

Status restoreFilesFrom(ByteSource& input, ByteSink& caller, const ParallelSettings& parallel, Observer* observer,
                        FirstFile first, std::uint64_t* firstFileLength) {
    // The cast is made on the caller's own sink, because the CountedOutput wrapped around it is
    // not a ReadBackSink. Null means the restored bytes cannot be read back.
    auto* readBack = dynamic_cast<ReadBackSink*>(&caller);
    if (readBack != nullptr && !readBack->readable()) readBack = nullptr;
    CountedOutput output(caller);
    ByteReader packed(input);
    Format format = identifyFormat(packed.peek(blockFileHeaderSize));
    if (packed.failed()) return Status::readError;
    // `first` restricts the opening file only; later files of either format are accepted whatever
    // its value.
    if (format == Format::notCompressed || (first == FirstFile::multiBlock && format != Format::multiBlock))
        return Status::notCompressed;
    for (std::uint64_t fileNumber = 0;; ++fileNumber) {
        // Fresh for each file, so one file's `checksummed` never decides how bytes after the next
        // are judged.
        PartEnd end;
        Status status = format == Format::singleStream
                            ? restoreSingleStreamFile(packed, output, parallel.memoryLimit, observer, fileNumber, end)
                            : restoreBlockFile(packed, OutputPlace{output, readBack, output.written()}, parallel,
                                               observer, fileNumber, end);
        if (status != Status::ok) return status;
        if (firstFileLength != nullptr) {
            // What follows is the caller's, but a trailer cut short or damaged is this file's.
            if (format == Format::singleStream && !end.checksummed &&
                lookAtTrailer(packed.peek(trailerSize)) == TrailerLook::damaged)
                return Status::damaged;
            *firstFileLength = packed.position();
            if (observer != nullptr) observer->finished(end);
            return Status::ok;
        }
        const Following following = whatFollows(packed);
        switch (following) {
            case Following::readError: return Status::readError;
            case Following::damagedTrailer: return Status::damaged;
            case Following::foreign:
                // After a verified file, unknown bytes are an error; after one without a checksum
                // they end the run successfully, with the flag set for the observer.
                if (end.checksummed) return Status::damaged;
                end.trailingBytesIgnored = true;
                break;
            case Following::singleStream: format = Format::singleStream; break;
            case Following::multiBlock: format = Format::multiBlock; break;
            case Following::nothing:
            case Following::padding: break;
        }
        // Reported only after the look ahead, so that `end` already carries
        // `trailingBytesIgnored`. A file followed by damage is therefore never reported as
        // finished, though its bytes have already gone to the sink.
        if (observer != nullptr) observer->finished(end);
        if (following != Following::singleStream && following != Following::multiBlock) return Status::ok;
    }
}

}  // namespace

// The common entry of the calls below: running out of memory becomes a status instead of an
// exception. Output written before a failure stays in the sink.
Status restoreFiles(ByteSource& input, ByteSink& output, const ParallelSettings& parallel, Observer* observer,
                    FirstFile first, std::uint64_t* firstFileLength) {
    try {
        return restoreFilesFrom(input, output, parallel, observer, first, firstFileLength);
    } catch (const std::bad_alloc&) {
        return Status::notEnoughMemory;
    }
}

Status decompressStream(ByteSource& input, ByteSink& output, Observer* observer) {
    return restoreFiles(input, output, ParallelSettings{1, defaultBlockSize, noMemoryLimit}, observer,
                        FirstFile::eitherFormat);
}

Status decompressAny(ByteSource& input, ByteSink& output, const ParallelSettings& parallel, Observer* observer) {
    return restoreFiles(input, output, parallel, observer, FirstFile::eitherFormat);
}

Status decompressBlocks(ByteSource& input, ByteSink& output, const ParallelSettings& parallel, Observer* observer) {
    return restoreFiles(input, output, parallel, observer, FirstFile::multiBlock);
}

// Restores one file and leaves the rest of the input to the caller. `packedLength` stays 0 on
// every failure, as it is set only once the file is accepted.
Status decompressFirst(ByteSource& input, ByteSink& output, const ParallelSettings& parallel,
                       std::uint64_t& packedLength) {
    packedLength = 0;
    return restoreFiles(input, output, parallel, nullptr, FirstFile::eitherFormat, &packedLength);
}

Status decompressBuffer(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output) {
    output.clear();
    if (input.size() >= containerHeaderSize) {
        // The header's length is not trusted for the reservation: a damaged one may claim 4 GiB.
        ContainerHeader header = readHeader(input.data());
        // For example, a header stating 100 MiB reserves 16 MiB, and the vector grows beyond that
        // only as bytes are really restored.
        if (headerIsValid(header)) output.reserve(std::min<std::size_t>(header.sourceLength, std::size_t{1} << 24));
    }
    MemorySource source(input);
    VectorSink sink(output);
    Status status = decompressStream(source, sink);
    // Bytes restored before the failure are dropped, so a caller sees either the whole result or
    // an empty vector.
    if (status != Status::ok) output.clear();
    return status;
}

}  // namespace vask
