// Listing a compressed file from its headers: a multi-block file is walked frame by frame,
// reading only each frame's first bytes and seeking over the payloads, so listing a large
// file costs a few reads per block and no decoding of its blocks. A long-range frame's length
// of block is its literals plus its matches, so its small match list is read (and decoded
// when the model coded it), as the decoder reads it before the payload.
#include <algorithm>
#include <vector>

#include "engine/block_format.h"
#include "engine/engine_calls.h"
#include "engine/block_frame.h"
#include "engine/checksum_trailer.h"
#include "engine/container.h"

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

// A version 2 frame at `offset`: its head, its match list and a coded body's header are read,
// as the decoder reads them before the payload; the literals are seeked over.
Status readLongRangeFrameAt(RandomAccessSource& file, const BlockFileHeader& header, std::uint64_t offset,
                            FrameInfo& frame) {
    std::uint8_t head[std::max(endMarkerSize, frameHeadSize + matchListLengthSize)];
    long long got = readAtFully(file, offset, head, sizeof head);
    if (got < 0) return Status::readError;
    if (got >= 1 && head[0] == static_cast<std::uint8_t>(FrameKind::end)) {
        if (got < static_cast<long long>(endMarkerSize)) return Status::damaged;
        frame = FrameInfo{true, false, endMarkerSize, loadLE(head + 1, 8)};
        return Status::ok;
    }
    if (got < static_cast<long long>(frameHeadSize + matchListLengthSize)) return Status::damaged;
    const auto kind = static_cast<FrameKind>(head[0]);
    const auto payloadLength = static_cast<std::uint32_t>(loadLE(head + 1, 4));
    std::uint32_t listLength = 0;
    bool modelled = false;
    const std::uint64_t frameLength = frameHeadSize + std::uint64_t{payloadLength} + checksumSize;
    // The frame must fit in the file before its list is read, so a damaged length costs nothing.
    if ((kind != FrameKind::coded && kind != FrameKind::stored) || frameLength > file.size() - offset ||
        !readListField(header, payloadLength, head + frameHeadSize, listLength, modelled))
        return Status::damaged;
    const std::uint64_t listAt = offset + frameHeadSize + matchListLengthSize;
    std::vector<std::uint8_t> list(listLength);
    got = readAtFully(file, listAt, list.data(), list.size());
    if (got < 0) return Status::readError;
    std::vector<LongMatch> matches;
    if (got != static_cast<long long>(listLength) || !readMatchList(header, list, modelled, matches))
        return Status::damaged;
    const std::uint32_t bodyLength = payloadLength - matchListLengthSize - listLength;
    std::uint8_t bodyStart[containerHeaderSize] = {};
    if (kind == FrameKind::coded) {
        if (bodyLength < containerHeaderSize) return Status::damaged;
        got = readAtFully(file, listAt + listLength, bodyStart, sizeof bodyStart);
        if (got < 0) return Status::readError;
        if (got != static_cast<long long>(sizeof bodyStart)) return Status::damaged;
    }
    const std::uint64_t blockLength = declaredLongRangeBlockLength(header, kind, bodyLength, bodyStart, matches);
    if (blockLength == 0) return Status::damaged;
    frame = FrameInfo{false, kind == FrameKind::stored, frameLength, blockLength};
    return Status::ok;
}

Status listBlocks(RandomAccessSource& file, const BlockFileHeader& header, std::size_t headerLength,
                  FileListing& listing) {
    const std::uint64_t fileSize = file.size();
    std::uint64_t offset = headerLength;
    bool lastBlockSeen = false;
    for (;;) {
        FrameInfo frame;
        const Status status = header.version == longRangeVersion ? readLongRangeFrameAt(file, header, offset, frame)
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
        listing.format = Format::notCompressed;
        return Status::notCompressed;
    }
    std::size_t headerLength = blockFileHeaderSize;
    if (header.version == longRangeVersion) {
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

}  // namespace vask
