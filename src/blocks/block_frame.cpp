// A block coded into its frame and restored from it, for the worker threads and the block-level
// calls alike. Each block gets a fresh run object and arena, so a coded body depends on its own
// bytes alone: in version 1 the body is the single-stream file of the block, in versions 2 and
// 3 of the literals its matches leave, the matches reaching into the window of earlier blocks.
#include "blocks/block_frame.h"

#include "blocks/library_calls.h"
#include "matcher/copy_pass.h"
#include "matcher/rep_match_list.h"
#include "stream/single_stream.h"

namespace vask {

namespace {


// Writes and reads block frames in both layouts. For version 1, encodeBlockFrame builds a whole
// frame, and readIndependentHead followed by restoreCodedBlock takes a coded one back. For
// long-range blocks, LongRangeStage::prepare splits the block into matches and literals,
// encodeLongRangeFrame codes both, and appendLongRangeChecksum closes the frame; reading goes
// through parseLongRangeFrame, decodeLongRangeBody and rebuildLongRangeBlock. The head functions
// judge every declared length before a body is decoded, and the decoding functions rely on that.
// The window history carries over from block to block, so prepare must be given blocks in file
// order.
bool carriesSettings(const ContainerHeader& header, const ModelSettings& settings) {
    return header.order == settings.order && header.memoryMB == settings.memoryMB &&
           header.e8Enabled == (settings.e8Enabled ? 1 : 0) && header.cutoffMode == (settings.cutoffMode ? 1 : 0);
}

// A source that fails once `stopped` says so, so that a coding loop ends at its next buffer.
class StoppableSource final : public ByteSource {
public:
    StoppableSource(ByteSource& source, const std::function<bool()>& stopped) : source_(source), stopped_(stopped) {}
    long read(std::uint8_t* data, std::size_t capacity) override {
        // Asked once per buffer, not within one. A stop takes the same -1 as a failed read, so it
        // ends the run as an error and not as a shorter source.
        return stopped_() ? -1 : source_.read(data, capacity);
    }

private:
    ByteSource& source_;
    // Held by reference, like the source, so the caller's function must outlive this object.
    const std::function<bool()>& stopped_;
};

// Restored bytes on their way to a sink, checksummed as they pass.
class ChecksummingSink final : public ByteSink {
public:
    ChecksummingSink(ByteSink& sink, BlockChecksum& sum) : sink_(sink), sum_(sum) {}
    bool write(const std::uint8_t* data, std::size_t length) override {
        sum_.add({data, length});
        return sink_.write(data, length);
    }

private:
    ByteSink& sink_;
    // Shared with the caller, who adds the payload to the same sum once the last restored byte has
    // passed.
    BlockChecksum& sum_;
};

// Appends a long-range block's match list section: its length field, then the list, coded by
// the model when that is shorter. False when the model's arena could not be had.
bool appendListSection(std::span<const std::uint8_t> list, std::vector<std::uint8_t>& frame) {
    std::vector<std::uint8_t> packed;
    ModelCoder coder;
    MemorySource source(list);
    VectorSink sink(packed);
    SilentMonitor monitor;
    std::uint64_t bodyEnd = 0;
    // No checksum of its own: the list is part of the payload, which the frame's checksum covers.
    const Status status = writeSingleStream(coder, source, list.size(), listSettings(), Checksum::none, sink, monitor,
                                            bodyEnd);
    // Only a lack of memory fails the block. After any other coding error the list goes in as it
    // is.
    if (status == Status::notEnoughMemory) return false;
    const bool modelled = status == Status::ok && packed.size() < list.size();
    const std::span<const std::uint8_t> chosen = modelled ? std::span<const std::uint8_t>(packed) : list;
    std::uint8_t field[matchListLengthSize];
    // A modelled list of 300 bytes gives 0x8000012C, the same list unmodelled 0x0000012C. The
    // length is that of the bytes written, not of the list once decoded.
    storeLE(field, chosen.size() | (modelled ? modelledListFlag : 0), matchListLengthSize);
    frame.insert(frame.end(), field, field + matchListLengthSize);
    frame.insert(frame.end(), chosen.begin(), chosen.end());
    return true;
}

}  // namespace

// Adds the body behind whatever the frame already holds, so callers take its size from the growth
// of the frame. On failure the part already written stays there. Progress is finished and the
// statistics are copied whatever the status.
Status appendCodedBody(std::span<const std::uint8_t> source, const ModelSettings& settings,
                       std::vector<std::uint8_t>& frame, Statistics& statistics, std::atomic<std::uint64_t>& done,
                       const std::function<bool()>& stopped) {
    ModelCoder coder;
    MemorySource sourceStream(source);
    StoppableSource watched(sourceStream, stopped);
    VectorSink sink(frame);
    CountingMonitor monitor{done};
    std::uint64_t bodyEnd = 0;
    Status status = writeSingleStream(coder, watched, source.size(), settings, Checksum::none, sink, monitor, bodyEnd);
    monitor.finish(source.size());
    statistics = coder.statistics();
    return status;
}

Status encodeBlockFrame(std::span<const std::uint8_t> source, const ModelSettings& settings, std::uint64_t number,
                        std::vector<std::uint8_t>& frame, Statistics& statistics, std::atomic<std::uint64_t>& done,
                        const std::function<bool()>& stopped) {
    frame.clear();
    // Leaves room for a body somewhat longer than its source, since the coded form is written in
    // full before it is compared: a 1 MiB block reserves 5 + 1048576 + 32768 + 64 bytes.
    frame.reserve(frameHeadSize + source.size() + source.size() / 32 + 64);
    // Holds the place of the head, which can only be filled in once the kind and length are known.
    frame.resize(frameHeadSize);
    if (Status status = appendCodedBody(source, settings, frame, statistics, done, stopped); status != Status::ok)
        return status;

    std::size_t coded = frame.size() - frameHeadSize;
    std::span<const std::uint8_t> payload;
    // Strictly shorter, because declaredBlockLength refuses a coded body that saves nothing: a
    // 1000-byte block that codes to 1000 bytes is stored.
    if (coded < source.size()) {
        writeFrameHead(FrameKind::coded, static_cast<std::uint32_t>(coded), frame.data());
        payload = std::span<const std::uint8_t>(frame).subspan(frameHeadSize);
    } else {
        // Drops the coded attempt but keeps the head's place. The payload span stays empty, so a
        // stored block's bytes are not summed twice.
        frame.resize(frameHeadSize);
        frame.insert(frame.end(), source.begin(), source.end());
        writeFrameHead(FrameKind::stored, static_cast<std::uint32_t>(source.size()), frame.data());
    }
    std::uint8_t sum[checksumSize];
    storeLE(sum, blockChecksum(source, payload, number), checksumSize);
    frame.insert(frame.end(), sum, sum + checksumSize);
    return Status::ok;
}

// Gives the source length a frame claims, or 0 to refuse it, so a stored block of no bytes is
// refused too. For a coded frame payloadStart must point at a whole container header; for a stored
// one it is not read.
std::uint64_t declaredBlockLength(const BlockFileHeader& file, FrameKind kind, std::uint32_t payloadLength,
                                  const std::uint8_t* payloadStart) {
    std::uint64_t blockLength = payloadLength;
    if (kind == FrameKind::coded) {
        if (payloadLength < containerHeaderSize) return 0;
        ContainerHeader header = readHeader(payloadStart);
        // The body must repeat the file's own settings, so a damaged header cannot make the model
        // run with another order or memory size.
        if (!headerIsValid(header) || !carriesSettings(header, file.settings) || header.sourceLength <= payloadLength)
            return 0;
        blockLength = header.sourceLength;
    } else if (kind != FrameKind::stored) {
        return 0;
    }
    return blockLength <= file.blockSize ? blockLength : 0;
}

bool readListField(const BlockFileHeader& file, std::uint32_t payloadLength, const std::uint8_t field[matchListLengthSize],
                   std::uint32_t& listLength, bool& modelled) {
    if (payloadLength < matchListLengthSize) return false;
    const auto raw = static_cast<std::uint32_t>(loadLE(field, matchListLengthSize));
    listLength = raw & ~modelledListFlag;
    modelled = (raw & modelledListFlag) != 0;
    // The first test guarantees the subtraction does not wrap. The second caps the list by the
    // block size, in 64 bits because 20 times a block size of 214748365 or more would overflow 32.
    return listLength <= payloadLength - matchListLengthSize && listLength <= 10 + 20 * std::uint64_t{file.blockSize};
}

bool parseListOf(std::uint16_t version, std::span<const std::uint8_t> bytes, std::vector<LongMatch>& matches) {
    return version == binaryDataVersion ? parseRepMatchList(bytes, matches) : parseMatchList(bytes, matches);
}

// Fills matches from either form of the list. A modelled one is a small single-stream file,
// decoded in full here before it is parsed.
bool readMatchList(const BlockFileHeader& file, std::span<const std::uint8_t> list, bool modelled,
                   std::vector<LongMatch>& matches) {
    if (!modelled) return parseListOf(file.version, list, matches);
    if (list.size() < containerHeaderSize) return false;
    const ContainerHeader header = readHeader(list.data());
    // Checked before decoding: the list model's fixed settings, a real saving over the packed
    // size, and the same cap as readListField, this time on the decoded length. A short packed
    // list therefore cannot unfold into an unbounded one.
    if (!headerIsValid(header) || !carriesSettings(header, listSettings()) || header.sourceLength <= list.size() ||
        header.sourceLength > 10 + 20 * std::uint64_t{file.blockSize})
        return false;
    std::vector<std::uint8_t> decoded;
    ModelCoder coder;
    MemorySource body(list.subspan(containerHeaderSize));
    ByteReader reader(body);
    VectorSink sink(decoded);
    SilentMonitor monitor;
    // The decoder must have used exactly the bytes given, so extra bytes behind the list count as
    // damage.
    return readSingleStreamBody(coder, header, reader, sink, monitor) == Status::ok &&
           coder.packedPosition() == list.size() - containerHeaderSize && parseListOf(file.version, decoded, matches);
}

Status readIndependentHead(const BlockFileHeader& file, FrameKind kind, std::uint32_t payloadLength,
                           FrameHeadSource& source, IndependentHead& head) {
    head = IndependentHead();
    if (kind != FrameKind::coded && kind != FrameKind::stored) return Status::damaged;
    if (kind == FrameKind::coded) {
        // A coded body is shorter than its block, and no block exceeds the file's block size, so a
        // longer claim is refused before anything is read for it.
        if (payloadLength < containerHeaderSize || payloadLength >= file.blockSize) return Status::damaged;
        if (Status status = source.append(head.opening, containerHeaderSize); status != Status::ok) return status;
    }
    // For a stored frame the opening is still empty, which is fine because its pointer is not
    // followed for that kind.
    head.blockLength = declaredBlockLength(file, kind, payloadLength, head.opening.data());
    return head.blockLength != 0 ? Status::ok : Status::damaged;
}

// Regions must be in order and must not overlap, as each start is written as the gap from the end
// of the region before. Regions at 10 with length 20 and at 50 with length 8 give the gaps 10 and
// 20.
void appendStrideTable(std::span<const StrideRegion> regions, std::vector<std::uint8_t>& out) {
    appendVarint(regions.size(), out);
    std::uint64_t free = 0;
    for (const StrideRegion& region : regions) {
        appendVarint(region.start - free, out);
        appendVarint(region.length, out);
        appendVarint(region.stride, out);
        free = std::uint64_t{region.start} + region.length;
    }
}

// Undoes appendStrideTable and refuses a table that is empty, cut short, followed by extra bytes
// or reaching past the literals. With 9 bytes left after the count, at most 3 regions are
// accepted.
bool readStrideTable(std::span<const std::uint8_t> in, std::uint64_t literalCount, std::vector<StrideRegion>& regions) {
    regions.clear();
    std::size_t at = 0;
    std::uint64_t count = 0;
    // Each region takes at least three bytes, so a count the table cannot hold is refused before
    // anything is reserved for it.
    if (!readVarint(in, at, 32, count) || count == 0 || count > (in.size() - at) / 3) return false;
    regions.reserve(count);
    std::uint64_t free = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t gap = 0;
        std::uint64_t length = 0;
        std::uint64_t stride = 0;
        if (!readVarint(in, at, 32, gap) || !readVarint(in, at, 32, length) || !readVarint(in, at, 32, stride))
            return false;
        const std::uint64_t start = free + gap;
        // Keeps each start and length within literalCount, which the caller read from 32 bits, so
        // the casts below lose nothing.
        if (start + length > literalCount) return false;
        regions.push_back(
            {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(length), static_cast<std::uint32_t>(stride)});
        free = start + length;
    }
    return at == in.size() && validStrideRegions(regions, literalCount);
}

// Reads the payload's front part piece by piece into head.opening: list field, literal count,
// stride table length, table, stored bytes, list and, for a coded body, its container header.
// Which of them are present depends on the flags. Each length is checked against what remains of
// the payload before it is fetched, and head is only meaningful when the status is ok.
Status readLongRangeHead(const BlockFileHeader& file, FrameKind kind, std::uint32_t payloadLength,
                         FrameHeadSource& source, LongRangeHead& head) {
    head = LongRangeHead();
    head.kind = kind;
    head.payloadLength = payloadLength;
    if ((kind != FrameKind::coded && kind != FrameKind::stored) || payloadLength < matchListLengthSize)
        return Status::damaged;
    if (Status status = source.append(head.opening, matchListLengthSize); status != Status::ok) return status;
    // In version 2 bits 28 to 30 stay part of the length, so a set one makes a length of at least
    // 268435456, which readListField refuses unless the payload is that long.
    auto raw = static_cast<std::uint32_t>(loadLE(head.opening.data(), matchListLengthSize));
    if (file.version == binaryDataVersion) {
        head.filtered = (raw & filteredBlockFlag) != 0;
        const bool lineCoded = (raw & lineCodedFlag) != 0;
        const bool strideCoded = (raw & strideCodedFlag) != 0;
        if (lineCoded && strideCoded) return Status::damaged;
        head.transform = lineCoded     ? LiteralTransform::linePrefix
                         : strideCoded ? LiteralTransform::strideDelta
                                       : LiteralTransform::none;
        raw &= ~(filteredBlockFlag | lineCodedFlag | strideCodedFlag);
    }
    // A transformed block's literal count stands between the field and the list.
    std::uint32_t literalCount = 0;
    // The payload bytes not yet accounted for, counting the list field as still to come. A
    // line-coded payload of 1000 bytes leaves 996 here, and readListField then takes off the
    // field's own 4.
    std::uint32_t afterCount = payloadLength;
    if (head.transform != LiteralTransform::none) {
        if (payloadLength < matchListLengthSize + literalCountSize) return Status::damaged;
        if (Status status = source.append(head.opening, literalCountSize); status != Status::ok) return status;
        literalCount = static_cast<std::uint32_t>(loadLE(head.opening.data() + matchListLengthSize, literalCountSize));
        afterCount -= literalCountSize;
    }
    if (head.transform == LiteralTransform::strideDelta) {
        if (afterCount < strideTableLengthSize) return Status::damaged;
        const std::size_t lengthAt = head.opening.size();
        if (Status status = source.append(head.opening, strideTableLengthSize); status != Status::ok) return status;
        const std::uint64_t tableLength = loadLE(head.opening.data() + lengthAt, strideTableLengthSize);
        // Tested before the fetch, so a false length neither grows the opening nor makes the
        // subtraction from afterCount wrap.
        if (tableLength > afterCount - strideTableLengthSize) return Status::damaged;
        if (Status status = source.append(head.opening, tableLength); status != Status::ok) return status;
        const std::span<const std::uint8_t> table =
            std::span<const std::uint8_t>(head.opening).subspan(lengthAt + strideTableLengthSize);
        if (!readStrideTable(table, literalCount, head.coding.regions)) return Status::damaged;
        afterCount -= static_cast<std::uint32_t>(strideTableLengthSize + tableLength);
        // The stored regions' bytes follow the table; the model codes at least one byte.
        const std::uint64_t stored = storedLength(head.coding.regions);
        if (stored >= literalCount || stored > afterCount) return Status::damaged;
        const std::size_t storedAt = head.opening.size();
        if (Status status = source.append(head.opening, stored); status != Status::ok) return status;
        // Copied out because the opening keeps growing, and a growing vector may move its bytes.
        head.coding.stored.assign(head.opening.begin() + static_cast<std::ptrdiff_t>(storedAt), head.opening.end());
        afterCount -= static_cast<std::uint32_t>(stored);
    }
    std::uint8_t field[matchListLengthSize];
    // With version 3's flags cleared, the field is put back into bytes so that readListField can
    // serve both versions.
    storeLE(field, raw, matchListLengthSize);
    std::uint32_t listLength = 0;
    bool modelled = false;
    if (!readListField(file, afterCount, field, listLength, modelled)) return Status::damaged;
    const std::size_t listAt = head.opening.size();
    if (Status status = source.append(head.opening, listLength); status != Status::ok) return status;
    const std::span<const std::uint8_t> list = std::span<const std::uint8_t>(head.opening).subspan(listAt);
    // The list is parsed before the next append, which could move the buffer its span points into.
    if (!readMatchList(file, list, modelled, head.matches)) return Status::damaged;
    head.bodyAt = head.opening.size();
    // Cannot wrap, since every piece was checked against the remainder. In the 1000-byte example a
    // 50-byte list ends at 4 + 4 + 50 = 58 and leaves a body of 942.
    const std::uint32_t bodyLength = payloadLength - static_cast<std::uint32_t>(head.bodyAt);
    if (kind == FrameKind::coded) {
        // Refused before its header is read when no block of the file could be that long.
        if (bodyLength < containerHeaderSize || bodyLength >= file.blockSize) return Status::damaged;
        if (Status status = source.append(head.opening, containerHeaderSize); status != Status::ok) return status;
    }
    // The call filter and the block filter never both run: a filtered block's literals are
    // coded with the call filter off.
    BlockFileHeader literalFile = file;
    // Without this, carriesSettings would refuse a filtered block in a file whose settings have
    // the call filter on.
    if (head.filtered) literalFile.settings.e8Enabled = false;
    // Taken only after the last append, when the opening no longer moves.
    const std::uint8_t* bodyStart = head.opening.data() + head.bodyAt;
    if (head.transform == LiteralTransform::none) {
        head.blockLength = declaredLongRangeBlockLength(literalFile, kind, bodyLength, bodyStart, head.matches);
        return head.blockLength != 0 ? Status::ok : Status::damaged;
    }
    // The body holds the transformed literals: checked as any body is, never empty, and the
    // block is the literals it stands for and the matches.
    const std::uint64_t bodyBytes = declaredLongRangeBlockLength(literalFile, kind, bodyLength, bodyStart, {});
    if (literalCount == 0 || bodyBytes == 0) return Status::damaged;
    // Differences take a byte's place each; the stored bytes are beside the body.
    if (head.transform == LiteralTransform::strideDelta && bodyBytes + head.coding.stored.size() != literalCount)
        return Status::damaged;
    std::uint64_t blockLength = literalCount;
    for (const LongMatch& match : head.matches) blockLength += match.length;
    head.blockLength = blockLength <= file.blockSize ? blockLength : 0;
    return head.blockLength != 0 ? Status::ok : Status::damaged;
}

// Adds the matched bytes to the literals the body declares. A stored body may be empty if matches
// cover the block: no literals and one match of 300 give 300. A coded body must first pass
// declaredBlockLength by itself.
std::uint64_t declaredLongRangeBlockLength(const BlockFileHeader& file, FrameKind kind, std::uint32_t bodyLength,
                                           const std::uint8_t* bodyStart, std::span<const LongMatch> matches) {
    std::uint64_t blockLength = bodyLength;
    if (kind == FrameKind::coded) {
        blockLength = declaredBlockLength(file, kind, bodyLength, bodyStart);
        if (blockLength == 0) return 0;
    } else if (kind != FrameKind::stored) {
        return 0;
    }
    for (const LongMatch& match : matches) blockLength += match.length;
    return blockLength != 0 && blockLength <= file.blockSize ? blockLength : 0;
}

// The payload's header must already have passed readIndependentHead, as it is used here unchecked.
// Bytes reach the sink before the checksum is known, so the caller must not treat them as good
// until the status is ok.
Status restoreCodedBlock(std::span<const std::uint8_t> payload, std::uint64_t number, std::uint64_t checksum,
                         ByteSink& restored, std::atomic<std::uint64_t>& done) {
    const ContainerHeader header = readHeader(payload.data());
    ModelCoder coder;
    BlockChecksum sum(number);
    MemorySource body(payload.subspan(containerHeaderSize));
    ByteReader reader(body);
    ChecksummingSink checked(restored, sum);
    CountingMonitor monitor{done};
    Status status = readSingleStreamBody(coder, header, reader, checked, monitor);
    monitor.finish(header.sourceLength);
    if (status != Status::ok) return status;
    // The payload is summed after the restored bytes, the order blockChecksum uses. No file header
    // is added, as in encodeBlockFrame.
    sum.add(payload);
    return coder.packedPosition() == payload.size() - containerHeaderSize && sum.value() == checksum ? Status::ok
                                                                                                     : Status::damaged;
}

LongRangeStage::LongRangeStage(std::uint64_t window, std::uint32_t blockSize)
    : history_(window, blockSize), matcher_(settingsFor(window)) {}

// The matcher's own minimums (measured), and the table the window calls for.
MatcherSettings LongRangeStage::settingsFor(std::uint64_t window) {
    // Everything but the table size keeps the defaults of MatcherSettings.
    MatcherSettings settings;
    settings.tableBits = matcherTableBits(window);
    return settings;
}

// Replaces list and literals with this block's, and adds the block to the history that later
// blocks match against.
void LongRangeStage::prepare(const SharedBlock& whole, std::vector<std::uint8_t>& list,
                             std::vector<std::uint8_t>& literals) {
    // Must be read before the append, as it marks the block's first position; afterwards end()
    // lies behind the block.
    const std::uint64_t start = history_.end();
    history_.append(whole);
    literals.clear();
    matcher_.matchBlock(history_, start, matches_, literals);
    list.clear();
    appendMatchList(matches_, list);
    // The frame's 32-bit length holds any block's literals, not always its list as well.
    if (matchListLengthSize + list.size() + literals.size() > UINT32_MAX) {
        // The block falls back to a list of no matches with all its bytes as literals. The history
        // keeps the block either way, so later blocks can still match it.
        list.clear();
        appendMatchList({}, list);
        literals = *whole;
    }
}

// Writes head, list section and body, but no checksum; appendLongRangeChecksum adds that
// afterwards. If a status other than ok comes back, the frame's head has not been filled in.
Status encodeLongRangeFrame(std::span<const std::uint8_t> list, std::span<const std::uint8_t> literals,
                            std::uint64_t blockLength, const ModelSettings& settings, std::vector<std::uint8_t>& frame,
                            Statistics& statistics, std::atomic<std::uint64_t>& done,
                            const std::function<bool()>& stopped) {
    frame.clear();
    statistics = Statistics();
    frame.reserve(frameHeadSize + matchListLengthSize + list.size() + literals.size() + literals.size() / 32 + 64);
    frame.resize(frameHeadSize);
    if (!appendListSection(list, frame)) return Status::notEnoughMemory;
    const std::size_t bodyAt = frame.size();

    // Stands for no coded body. A block without literals skips the model and ends up stored with
    // an empty body.
    std::size_t coded = SIZE_MAX;
    if (!literals.empty()) {
        if (Status status = appendCodedBody(literals, settings, frame, statistics, done, stopped); status != Status::ok)
            return status;
        coded = frame.size() - bodyAt;
    }
    // The model sees only the literals, so the matched bytes are added to the progress here: 700
    // for a 1000-byte block with 300 literals.
    done.fetch_add(blockLength - literals.size(), std::memory_order_relaxed);

    FrameKind kind = FrameKind::coded;
    if (coded >= literals.size()) {
        kind = FrameKind::stored;
        // Cuts back to the end of the list, which both kinds of frame keep.
        frame.resize(bodyAt);
        frame.insert(frame.end(), literals.begin(), literals.end());
    }
    // The length covers the list section and the body. Neither is written longer than its raw
    // form, so what prepare let through fits in 32 bits.
    writeFrameHead(kind, static_cast<std::uint32_t>(frame.size() - frameHeadSize), frame.data());
    return Status::ok;
}

void appendLongRangeChecksum(std::span<const std::uint8_t> block, std::uint64_t number,
                             std::span<const std::uint8_t> fileHeader, std::vector<std::uint8_t>& frame) {
    // Takes everything behind the head as payload, so this must run exactly once, on a finished
    // frame. The sum is worked out before the insert, which may move the bytes the span points to.
    const std::span<const std::uint8_t> payload = std::span<const std::uint8_t>(frame).subspan(frameHeadSize);
    std::uint8_t sum[checksumSize];
    storeLE(sum, blockChecksum(block, payload, number, fileHeader), checksumSize);
    frame.insert(frame.end(), sum, sum + checksumSize);
}

namespace {

// A frame's payload, whole in memory.
class PayloadHeadSource final : public FrameHeadSource {
public:
    explicit PayloadHeadSource(std::span<const std::uint8_t> payload) : payload_(payload) {}
    Status append(std::vector<std::uint8_t>& out, std::size_t length) override {
        // at_ never passes the payload's end, so the subtraction cannot wrap, whereas adding
        // length to at_ could.
        if (length > payload_.size() - at_) return Status::damaged;
        out.insert(out.end(), payload_.begin() + static_cast<std::ptrdiff_t>(at_),
                   payload_.begin() + static_cast<std::ptrdiff_t>(at_ + length));
        at_ += length;
        return Status::ok;
    }

private:
    std::span<const std::uint8_t> payload_;
    std::size_t at_ = 0;
};

}  // namespace

// Takes one whole frame, checksum included, and leaves parsed untouched when it returns false. The
// payload and body in parsed are views into the frame, which must outlive them. The checksum is
// only read out here; rebuildLongRangeBlock compares it.
bool parseLongRangeFrame(const BlockFileHeader& file, std::span<const std::uint8_t> frame, LongRangeFrame& parsed) {
    if (frame.size() < frameHeadSize + checksumSize) return false;
    const auto kind = static_cast<FrameKind>(frame[0]);
    const auto payloadLength = static_cast<std::uint32_t>(loadLE(frame.data() + 1, 4));
    // The size must match exactly: a payload of 100 bytes needs a frame of 5 + 100 + 8 = 113. The
    // sum is done in 64 bits so that a huge length cannot wrap round to a fitting one.
    if (frame.size() != frameHeadSize + std::uint64_t{payloadLength} + checksumSize) return false;
    const std::span<const std::uint8_t> payload = frame.subspan(frameHeadSize, payloadLength);
    PayloadHeadSource source(payload);
    LongRangeHead head;
    if (readLongRangeHead(file, kind, payloadLength, source, head) != Status::ok) return false;
    parsed.kind = kind;
    parsed.payload = payload;
    parsed.body = payload.subspan(head.bodyAt);
    parsed.matches = std::move(head.matches);
    parsed.blockLength = head.blockLength;
    parsed.checksum = loadLE(frame.data() + frame.size() - checksumSize, checksumSize);
    parsed.filtered = head.filtered;
    parsed.transform = head.transform;
    parsed.coding = std::move(head.coding);
    return true;
}

// Gives the literals as the body holds them, with any literal transform still in place. A coded
// body must come from a frame parseLongRangeFrame accepted, and literals should then be empty,
// because only the stored path replaces what is there.
Status decodeLongRangeBody(FrameKind kind, std::span<const std::uint8_t> body, std::vector<std::uint8_t>& literals,
                           std::atomic<std::uint64_t>& done, const std::function<bool()>& stopped) {
    if (kind == FrameKind::stored) {
        literals.assign(body.begin(), body.end());
        done.fetch_add(body.size(), std::memory_order_relaxed);
        return Status::ok;
    }
    const ContainerHeader header = readHeader(body.data());
    ModelCoder coder;
    // The declared length was held to the block size when the head was read, which bounds this
    // reservation.
    literals.reserve(header.sourceLength);
    MemorySource bodyStream(body.subspan(containerHeaderSize));
    StoppableSource watched(bodyStream, stopped);
    ByteReader reader(watched);
    VectorSink sink(literals);
    CountingMonitor monitor{done};
    Status status = readSingleStreamBody(coder, header, reader, sink, monitor);
    monitor.finish(header.sourceLength);
    // A body with bytes left over is damaged even if every literal came out.
    if (status == Status::ok && coder.packedPosition() != body.size() - containerHeaderSize) status = Status::damaged;
    return status;
}

Status rebuildLongRangeBlock(const WindowHistory& history, std::span<const LongMatch> matches,
                             std::span<const std::uint8_t> literals, std::uint64_t blockLength,
                             std::span<const std::uint8_t> payload, std::uint64_t number,
                             std::span<const std::uint8_t> fileHeader, std::uint64_t checksum,
                             std::vector<std::uint8_t>& rebuilt) {
    // The length is compared first, so a block of the wrong size is refused without hashing it.
    // The sum takes in the payload and the file header too, so a change in either fails the block
    // even when the rebuilt bytes are right.
    if (!rebuildBlock(history, matches, literals, blockLength, rebuilt) || rebuilt.size() != blockLength ||
        blockChecksum(rebuilt, payload, number, fileHeader) != checksum)
        return Status::damaged;
    return Status::ok;
}

}  // namespace vask
