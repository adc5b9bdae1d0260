// Version 3 frames: the stage that filters and matches, and the frame's flag and rep list laid
// over version 2's frame code.
#include "engine/block_frame_v3.h"

#include "engine/container.h"
#include "engine/model_coder.h"
#include "engine/single_stream.h"
#include "filter/x86_64_filter.h"
#include "matcher/copy_pass.h"
#include "matcher/rep_match_list.h"

namespace vask {

namespace {

// A list longer than this would reach the flag bits.
constexpr std::uint64_t maxListLength = filteredBlockFlag - 1;

MatcherSettings anchorSettingsFor(std::uint64_t window) {
    MatcherSettings settings;
    settings.tableBits = matcherTableBits(window);
    return settings;
}

// The header stores its flags as numbers, so a flag byte of 2 matches neither setting and is
// refused. The source length is not compared here.
bool carriesSettings(const ContainerHeader& header, const ModelSettings& settings) {
    return header.order == settings.order && header.memoryMB == settings.memoryMB &&
           header.e8Enabled == (settings.e8Enabled ? 1 : 0) && header.cutoffMode == (settings.cutoffMode ? 1 : 0);
}

// As readMatchList, for a list with rep codes.
bool readRepList(const BlockFileHeader& file, std::span<const std::uint8_t> list, bool modelled,
                 std::vector<LongMatch>& matches) {
    if (!modelled) return parseRepMatchList(list, matches);
    if (list.size() < containerHeaderSize) return false;
    const ContainerHeader header = readHeader(list.data());
    // A modelled list must decode to more bytes than it takes up: one of 200 bytes, header
    // included, has to declare at least 201. The upper limit grows with the block size, for
    // example 20,971,530 bytes for blocks of 1,048,576, and bounds the decoding before it starts.
    if (!headerIsValid(header) || !carriesSettings(header, listSettings()) || header.sourceLength <= list.size() ||
        header.sourceLength > 10 + 20 * std::uint64_t{file.blockSize})
        return false;
    std::vector<std::uint8_t> decoded;
    ModelCoder coder;
    MemorySource body(list.subspan(containerHeaderSize));
    ByteReader reader(body);
    VectorSink sink(decoded);
    SilentMonitor monitor;
    // The coder must have used up exactly the bytes after the header, so a list with trailing
    // bytes is refused before its decoded form is parsed.
    return readSingleStreamBody(coder, header, reader, sink, monitor) == Status::ok &&
           coder.packedPosition() == list.size() - containerHeaderSize && parseRepMatchList(decoded, matches);
}

}  // namespace

BinaryDataStage::BinaryDataStage(std::uint64_t window, std::uint32_t blockSize)
    : history_(window, blockSize), anchors_(anchorSettingsFor(window)), reps_(RepMatcherSettings{}) {}

// Each call extends `history_` and the matchers' tables, so blocks must be passed once each and in
// the order they will be rebuilt. The result tells whether the block was filtered and has to reach
// encodeBinaryFrame with the list and literals.
bool BinaryDataStage::prepare(const SharedBlock& whole, std::vector<std::uint8_t>& list,
                              std::vector<std::uint8_t>& literals) {
    const bool filtered = fitsX86_64(*whole);
    SharedBlock held = whole;
    if (filtered) {
        // The filter works in place and `whole` is shared with other holders, so it runs on a
        // private copy.
        auto copy = std::make_shared<std::vector<std::uint8_t>>(*whole);
        encodeX86_64(*copy);
        held = std::move(copy);
    }
    // Taken before the append, because the old end of the history is where the new block begins.
    const std::uint64_t start = history_.end();
    // The history receives the filtered bytes when the filter ran. Rebuilding copies from the same
    // form, so matches refer to filtered data on both sides.
    history_.append(held);
    literals.clear();
    // Both passes see every block: each keeps its own table of what later blocks may copy.
    if (filtered) {
        // A filtered block takes its matches and literals from `reps_`; the anchor pass runs only
        // to update its table, and its results are thrown away.
        reps_.matchBlock(history_, start, matches_, literals);
        std::vector<LongMatch> unused;
        std::vector<std::uint8_t> unusedLiterals;
        anchors_.matchBlock(history_, start, unused, unusedLiterals);
    } else {
        anchors_.matchBlock(history_, start, matches_, literals);
        reps_.insertBlock(history_, start);
    }
    list.clear();
    appendRepMatchList(matches_, list);
    // The frame's 32-bit length holds any block's literals, not always its list as well.
    if (list.size() > maxListLength || matchListLengthSize + list.size() + literals.size() > UINT32_MAX) {
        // Falls back to an empty list with the entire block as literals. They come from `held`,
        // not `whole`, because the returned flag still makes the decoder undo the filter.
        list.clear();
        appendRepMatchList({}, list);
        literals = *held;
    }
    return filtered;
}

Status encodeBinaryFrame(std::span<const std::uint8_t> list, std::span<const std::uint8_t> literals,
                         std::uint64_t blockLength, bool filtered, const ModelSettings& settings,
                         std::vector<std::uint8_t>& frame, Statistics& statistics, std::atomic<std::uint64_t>& done,
                         const std::function<bool()>& stopped) {
    ModelSettings literalSettings = settings;
    // The call filter and the block filter must not both run.
    if (filtered) literalSettings.e8Enabled = false;
    const Status status =
        encodeLongRangeFrame(list, literals, blockLength, literalSettings, frame, statistics, done, stopped);
    // An unfiltered frame needs no flag, and after a failure `frame` must not be touched, since it
    // may not hold the field.
    if (status != Status::ok || !filtered) return status;
    std::uint8_t* field = frame.data() + frameHeadSize;
    // The flag shares the field with the list length, whose other bits are kept. prepare limits
    // the list to `maxListLength` so that the length stays below the flag.
    storeLE(field, loadLE(field, matchListLengthSize) | filteredBlockFlag, matchListLengthSize);
    return Status::ok;
}

// Splits and checks a frame without decoding its literals or comparing the checksum, which is left
// to rebuildBinaryBlock. The spans in `parsed` point into `frame`, so its bytes must outlive them.
// After false, `parsed` may be partly filled.
bool parseBinaryFrame(const BlockFileHeader& file, std::span<const std::uint8_t> frame, BinaryFrame& parsed) {
    if (frame.size() < frameHeadSize + matchListLengthSize + checksumSize) return false;
    const auto field = static_cast<std::uint32_t>(loadLE(frame.data() + frameHeadSize, matchListLengthSize));
    parsed.filtered = (field & filteredBlockFlag) != 0;
    // Version 2's checks on the field without the flag, and with the settings the literals
    // were coded with; only the list's reading differs.
    std::uint8_t plainField[matchListLengthSize];
    storeLE(plainField, field & ~filteredBlockFlag, matchListLengthSize);
    BlockFileHeader literalFile = file;
    // encodeBinaryFrame switched this setting off for filtered blocks, so the literals' own header
    // has to be compared with it off.
    if (parsed.filtered) literalFile.settings.e8Enabled = false;
    LongRangeFrame& parts = parsed.parts;
    parts.kind = static_cast<FrameKind>(frame[0]);
    const auto payloadLength = static_cast<std::uint32_t>(loadLE(frame.data() + 1, 4));
    std::uint32_t listLength = 0;
    bool modelled = false;
    // With the minimum size checked at the top, this equality means the payload lies inside the
    // frame and is long enough for the list field.
    if (frame.size() != frameHeadSize + std::uint64_t{payloadLength} + checksumSize ||
        !readListField(file, payloadLength, plainField, listLength, modelled))
        return false;
    parts.payload = frame.subspan(frameHeadSize, payloadLength);
    const std::span<const std::uint8_t> list = parts.payload.subspan(matchListLengthSize, listLength);
    // The body is whatever follows the list: a payload of 1000 bytes with a list of 100 leaves 900
    // less the size of the field.
    parts.body = parts.payload.subspan(matchListLengthSize + listLength);
    if (!readRepList(file, list, modelled, parts.matches)) return false;
    // A coded body is passed on below as a bare pointer to its header, so the whole header must be
    // present; a stored body may be shorter.
    if (parts.kind == FrameKind::coded && parts.body.size() < containerHeaderSize) return false;
    parts.blockLength = declaredLongRangeBlockLength(literalFile, parts.kind, static_cast<std::uint32_t>(parts.body.size()),
                                                     parts.body.data(), parts.matches);
    parts.checksum = loadLE(frame.data() + frame.size() - checksumSize, checksumSize);
    return parts.blockLength != 0;
}

// Gives two forms of the block: `windowBytes`, as later blocks copy from it, and `restored`, the
// original data. The history is not changed here, so adding `windowBytes` to it is the caller's
// task. After a damaged result both vectors may hold unusable bytes.
Status rebuildBinaryBlock(const WindowHistory& history, const BinaryFrame& frame, std::span<const std::uint8_t> literals,
                          std::uint64_t number, std::span<const std::uint8_t> fileHeader,
                          std::vector<std::uint8_t>& windowBytes, std::vector<std::uint8_t>& restored) {
    const LongRangeFrame& parts = frame.parts;
    if (!rebuildBlock(history, parts.matches, literals, parts.blockLength, windowBytes) ||
        windowBytes.size() != parts.blockLength)
        return Status::damaged;
    // A copy, because undoing the filter in place would spoil the form that later matches refer
    // to.
    restored = windowBytes;
    if (frame.filtered) decodeX86_64(restored);
    // Computed after the filter is undone, so it covers that step as well as the copying.
    return blockChecksum(restored, parts.payload, number, fileHeader) == parts.checksum ? Status::ok : Status::damaged;
}

}  // namespace vask
