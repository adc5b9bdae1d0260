// Listing a compressed file from its headers: a multi-block file is walked frame by frame,
// reading only each frame's first bytes and seeking over the payloads, so listing a large
// file costs a few reads per block and no decoding of its blocks. A long-range frame's length
// of block is its literals plus its matches, so its small match list is read (and decoded
// when the model coded it), as the decoder reads it before the payload.
//
// A concatenation is listed file by file. A single-stream body has no length field and no end
// mark, so the only way to find where the next file starts is to decode it, into nothing; what
// follows the last file is judged by the rule restoring applies.
#include <algorithm>
#include <new>
#include <vector>

#include "blocks/block_format.h"
#include "blocks/block_frame.h"
#include "blocks/concatenation.h"
#include "blocks/library_calls.h"
#include "stream/checksum_trailer.h"
#include "stream/container.h"
#include "stream/single_stream.h"

namespace vask {

namespace {

// Reads up to `length` bytes at `offset`: the count, or -1 on a read error.
long long readAtFully(RandomAccessSource& file, std::uint64_t offset, std::uint8_t* data, std::size_t length) {
    std::size_t got = 0;
    while (got < length) {
        long part = file.readAt(offset + got, data + got, length - got);
        if (part < 0) return -1;
        if (part == 0) break;
        got += static_cast<std::size_t>(part);
    }
    return static_cast<long long>(got);
}

// A version 1 frame at `offset`, from its first frameProbeLength bytes.
Status readIndependentFrameAt(RandomAccessSource& file, const BlockFileHeader& header, std::uint64_t offset,
                              FrameInfo& frame) {
    std::uint8_t probe[frameProbeLength];
    long long got = readAtFully(file, offset, probe, sizeof probe);
    if (got < 0) return Status::readError;
    const BlockFileInfo info{header.version, header.settings, header.blockSize};
    return readFrameStart(info, std::span<const std::uint8_t>(probe, static_cast<std::size_t>(got)), frame);
}

// A frame's payload read from the file, from `at` on.
class ListedHeadSource final : public FrameHeadSource {
public:
    ListedHeadSource(RandomAccessSource& file, std::uint64_t at) : file_(file), at_(at) {}
    Status append(std::vector<std::uint8_t>& out, std::size_t length) override {
        const std::size_t start = out.size();
        out.resize(start + length);
        const long long got = readAtFully(file_, at_, out.data() + start, length);
        if (got < 0) return Status::readError;
        at_ += static_cast<std::uint64_t>(got);
        return got == static_cast<long long>(length) ? Status::ok : Status::damaged;
    }

private:
    RandomAccessSource& file_;
    std::uint64_t at_;
};

// A version 2 or 3 frame at `offset`: its head, its match list and a coded body's header are
// read, as the decoder reads them before the payload; the literals are seeked over.
Status readLongRangeFrameAt(RandomAccessSource& file, const BlockFileHeader& header, std::uint64_t offset,
                            FrameInfo& frame) {
    std::uint8_t head[endMarkerSize];
    static_assert(endMarkerSize >= frameHeadSize);
    long long got = readAtFully(file, offset, head, sizeof head);
    if (got < 0) return Status::readError;
    if (got >= 1 && head[0] == static_cast<std::uint8_t>(FrameKind::end)) {
        if (got < static_cast<long long>(endMarkerSize)) return Status::damaged;
        frame = FrameInfo{true, false, endMarkerSize, loadLE(head + 1, 8)};
        return Status::ok;
    }
    if (got < static_cast<long long>(frameHeadSize)) return Status::damaged;
    const auto kind = static_cast<FrameKind>(head[0]);
    const auto payloadLength = static_cast<std::uint32_t>(loadLE(head + 1, 4));
    const std::uint64_t frameLength = frameHeadSize + std::uint64_t{payloadLength} + checksumSize;
    // The frame must fit in the file before its list is read, so a damaged length costs nothing.
    if (frameLength > file.size() - offset) return Status::damaged;
    ListedHeadSource source(file, offset + frameHeadSize);
    LongRangeHead parsed;
    if (Status status = readLongRangeHead(header, kind, payloadLength, source, parsed); status != Status::ok)
        return status;
    frame = FrameInfo{false, kind == FrameKind::stored, frameLength, parsed.blockLength};
    return Status::ok;
}

Status listBlocks(RandomAccessSource& file, const BlockFileHeader& header, std::size_t headerLength,
                  FileListing& listing) {
    const std::uint64_t fileSize = file.size();
    std::uint64_t offset = headerLength;
    bool lastBlockSeen = false;
    for (;;) {
        FrameInfo frame;
        const Status status = hasWindow(header.version) ? readLongRangeFrameAt(file, header, offset, frame)
                                                                 : readIndependentFrameAt(file, header, offset, frame);
        if (status != Status::ok) return status;
        if (frame.frameLength > fileSize - std::min(offset, fileSize)) return Status::damaged;
        if (frame.isEnd) {
            if (frame.sourceLength != listing.sourceLength) return Status::damaged;
            listing.packedLength = offset + frame.frameLength;
            return Status::ok;
        }
        if (lastBlockSeen) return Status::damaged;
        lastBlockSeen = frame.sourceLength < header.blockSize;
        listing.parts.push_back(PartListing{offset, frame.frameLength, frame.sourceLength, frame.stored, true});
        listing.sourceLength += frame.sourceLength;
        offset += frame.frameLength;
    }
}

}  // namespace

Status listCompressed(RandomAccessSource& file, FileListing& listing) {
    listing = FileListing();
    std::uint8_t start[blockFileHeaderLength];
    long long got = readAtFully(file, 0, start, sizeof start);
    if (got < 0) return Status::readError;
    const std::span<const std::uint8_t> first(start, static_cast<std::size_t>(got));
    listing.format = identifyFormat(first.first(std::min(first.size(), formatProbeLength)));
    if (listing.format == Format::singleStream) {
        ContainerHeader header = readHeader(start);
        listing.settings = ModelSettings{header.order, header.memoryMB, header.e8Enabled != 0, header.cutoffMode != 0};
        listing.packedLength = file.size();
        listing.sourceLength = header.sourceLength;
        // The body's end is known only to its decoder: the file counts as checksummed when it
        // ends in a trailer, as a file of one compressed part with its checksum does.
        std::uint8_t tail[trailerSize];
        const bool checksummed = listing.packedLength >= containerHeaderSize + trailerSize &&
                                 readAtFully(file, listing.packedLength - trailerSize, tail, trailerSize) ==
                                     static_cast<long long>(trailerSize) &&
                                 lookAtTrailer(tail) == TrailerLook::trailer;
        listing.parts.push_back(PartListing{0, listing.packedLength, listing.sourceLength, false, checksummed});
        return Status::ok;
    }
    BlockFileHeader header;
    if (listing.format != Format::multiBlock || first.size() < blockFileHeaderSize ||
        !readBlockFileHeader(start, header)) {
        const Status refused =
            listing.format == Format::multiBlock && first.size() >= blockFileHeaderSize ? refusedHeaderStatus(start)
                                                                                        : Status::notCompressed;
        if (refused == Status::notCompressed) listing.format = Format::notCompressed;
        return refused;
    }
    std::size_t headerLength = blockFileHeaderSize;
    if (hasWindow(header.version)) {
        // The magic and version are there, so a file too short for the window was cut.
        std::uint8_t window[windowFieldSize];
        got = readAtFully(file, blockFileHeaderSize, window, sizeof window);
        if (got < 0) return Status::readError;
        if (got != static_cast<long long>(sizeof window) || !readWindowField(window, header)) return Status::damaged;
        headerLength += windowFieldSize;
    }
    listing.version = header.version;
    listing.settings = header.settings;
    listing.blockSize = header.blockSize;
    listing.window = header.window;
    try {
        return listBlocks(file, header, headerLength, listing);
    } catch (const std::bad_alloc&) {
        return Status::notEnoughMemory;
    }
}

namespace {

// The input seen from `base` on, so that one compressed file of a concatenation lists as if alone.
class InputFrom final : public RandomAccessSource {
public:
    InputFrom(RandomAccessSource& input, std::uint64_t base) : input_(input), base_(base), size_(input.size()) {}
    long readAt(std::uint64_t offset, std::uint8_t* data, std::size_t capacity) override {
        return input_.readAt(base_ + offset, data, capacity);
    }
    std::uint64_t size() override { return size_ - std::min(size_, base_); }

private:
    RandomAccessSource& input_;
    std::uint64_t base_;
    std::uint64_t size_;
};

// The input read in order from an offset, for the decoder.
class SequentialInput final : public ByteSource {
public:
    SequentialInput(RandomAccessSource& input, std::uint64_t offset) : input_(input), offset_(offset) {}
    long read(std::uint8_t* data, std::size_t capacity) override {
        long got = input_.readAt(offset_, data, capacity);
        if (got > 0) offset_ += static_cast<std::uint64_t>(got);
        return got;
    }

private:
    RandomAccessSource& input_;
    std::uint64_t offset_;
};

class NowhereSink final : public ByteSink {
public:
    bool write(const std::uint8_t*, std::size_t) override { return true; }
};

// A single-stream file: its body decoded to find its end, then its trailer, when one follows,
// checked against the digest of what the body restores.
Status listSingleStream(RandomAccessSource& file, std::uint64_t memoryLimit, FileListing& listing) {
    std::uint8_t headerBytes[containerHeaderSize];
    if (readAtFully(file, 0, headerBytes, sizeof headerBytes) != static_cast<long long>(sizeof headerBytes))
        return Status::readError;
    const ContainerHeader header = readHeader(headerBytes);
    listing.settings = settingsOf(header);
    listing.sourceLength = header.sourceLength;
    listing.packedLength = containerHeaderSize;
    if (!arenaWithinLimit(header.memoryMB, memoryLimit)) return Status::overMemoryLimit;
    Xxh64 digest;
    digest.add(headerBytes);
    NowhereSink nowhere;
    DigestingSink digested(nowhere, digest);
    SequentialInput body(file, containerHeaderSize);
    ByteReader reader(body);
    ModelCoder coder;
    SilentMonitor monitor;
    if (Status status = readSingleStreamBody(coder, header, reader, digested, monitor); status != Status::ok)
        return reader.failed() ? Status::readError : status;
    const std::uint64_t bodyEnd = containerHeaderSize + coder.packedPosition();
    std::uint8_t trailer[trailerSize];
    const long long got = readAtFully(file, bodyEnd, trailer, sizeof trailer);
    if (got < 0) return Status::readError;
    // Anything but a whole trailer is judged with what follows: the next file's header may be
    // a few bits from the marker.
    const bool checksummed =
        lookAtTrailer(std::span<const std::uint8_t>(trailer, static_cast<std::size_t>(got))) == TrailerLook::trailer;
    if (checksummed && trailerDigest(trailer) != digest.value()) return Status::damaged;
    listing.packedLength = bodyEnd + (checksummed ? trailerSize : 0);
    listing.parts.push_back(PartListing{0, listing.packedLength, listing.sourceLength, false, checksummed});
    return Status::ok;
}

enum class After { end, nextFile, padding, ignored, damaged, readError };

// What follows a file that ends at `offset`, as restoring judges it: the next file, zero
// padding to the end, or other bytes, which are damage after a file with checksum or when they
// hold a trailer's marker, and ignored otherwise.
After whatFollows(RandomAccessSource& input, std::uint64_t offset, bool checksummed) {
    std::vector<std::uint8_t> next(ByteReader::capacity);
    long long got = readAtFully(input, offset, next.data(), maxBlockFileHeaderLength);
    if (got < 0) return After::readError;
    if (got == 0) return After::end;
    const std::span<const std::uint8_t> start(next.data(), static_cast<std::size_t>(got));
    if (identifyFormat(start.first(std::min(start.size(), formatProbeLength))) != Format::notCompressed)
        return After::nextFile;
    if (lookAtTrailer(start.first(std::min(start.size(), trailerSize))) == TrailerLook::damaged) return After::damaged;
    for (std::uint64_t at = offset;; at += next.size()) {
        got = readAtFully(input, at, next.data(), next.size());
        if (got < 0) return After::readError;
        if (got == 0) return After::padding;
        const std::span<const std::uint8_t> piece(next.data(), static_cast<std::size_t>(got));
        if (std::any_of(piece.begin(), piece.end(), [](std::uint8_t byte) { return byte != 0; }))
            return checksummed || holdsMarker(piece) ? After::damaged : After::ignored;
    }
}

}  // namespace

Status listConcatenation(RandomAccessSource& input, ConcatenationListing& listing, std::uint64_t memoryLimit) {
    listing = ConcatenationListing();
    const std::uint64_t size = input.size();
    for (std::uint64_t offset = 0;;) {
        InputFrom file(input, offset);
        ListedFile listed;
        listed.offset = offset;
        std::uint8_t start[blockFileHeaderLength];
        const long long got = readAtFully(file, 0, start, sizeof start);
        if (got < 0) return Status::readError;
        listed.listing.format =
            identifyFormat(std::span<const std::uint8_t>(start, std::min<std::size_t>(got, formatProbeLength)));
        if (listed.listing.format == Format::notCompressed) return Status::notCompressed;
        Status status;
        try {
            status = listed.listing.format == Format::singleStream ? listSingleStream(file, memoryLimit, listed.listing)
                                                                   : listCompressed(file, listed.listing);
        } catch (const std::bad_alloc&) {
            status = Status::notEnoughMemory;
        }
        for (PartListing& part : listed.listing.parts) part.offset += offset;
        listed.complete = status == Status::ok;
        const bool checksummed =
            listed.listing.format == Format::multiBlock ||
            (!listed.listing.parts.empty() && listed.listing.parts.front().checksummed);
        listing.files.push_back(std::move(listed));
        if (status != Status::ok) return status;
        offset += listing.files.back().listing.packedLength;
        switch (whatFollows(input, offset, checksummed)) {
            case After::end: return Status::ok;
            case After::nextFile: continue;
            case After::padding: listing.paddingBytes = size - offset; return Status::ok;
            case After::ignored: listing.ignoredBytes = size - offset; return Status::ok;
            case After::damaged: return Status::damaged;
            case After::readError: return Status::readError;
        }
    }
}

}  // namespace vask
