// Listing a compressed file from its headers: a multi-block file is walked frame by frame,
// reading only each frame's first bytes and seeking over the payloads, so listing a large
// file costs a few reads per block and no decoding.
#include <algorithm>

#include "engine/block_format.h"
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

Status listBlocks(RandomAccessSource& file, const BlockFileInfo& info, FileListing& listing) {
    const std::uint64_t fileSize = file.size();
    std::uint64_t offset = blockFileHeaderLength;
    bool lastBlockSeen = false;
    for (;;) {
        std::uint8_t probe[frameProbeLength];
        long long got = readAtFully(file, offset, probe, sizeof probe);
        if (got < 0) return Status::readError;
        FrameInfo frame;
        if (readFrameStart(info, std::span<const std::uint8_t>(probe, static_cast<std::size_t>(got)), frame) !=
                Status::ok ||
            frame.frameLength > fileSize - std::min(offset, fileSize))
            return Status::damaged;
        if (frame.isEnd) {
            if (frame.sourceLength != listing.sourceLength) return Status::damaged;
            listing.packedLength = offset + frame.frameLength;
            return Status::ok;
        }
        if (lastBlockSeen) return Status::damaged;
        lastBlockSeen = frame.sourceLength < info.blockSize;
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
    BlockFileInfo info;
    if (listing.format != Format::multiBlock || readBlockFileStart(first, info) != Status::ok) {
        listing.format = Format::notCompressed;
        return Status::notCompressed;
    }
    listing.version = info.version;
    listing.settings = info.settings;
    listing.blockSize = info.blockSize;
    try {
        return listBlocks(file, info, listing);
    } catch (const std::bad_alloc&) {
        return Status::notEnoughMemory;
    }
}

}  // namespace vask
