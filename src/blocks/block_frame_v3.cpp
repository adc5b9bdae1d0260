// Version 3 frames: the stage that filters and matches, and the frame's flag and rep list laid
// over version 2's frame code.
#include "blocks/block_frame_v3.h"

#include <algorithm>

#include "blocks/parallel_tasks.h"
#include "filter/line_prefix_filter.h"
#include "filter/x86_64_filter.h"
#include "matcher/copy_pass.h"
#include "matcher/rep_match_list.h"
#include "stream/container.h"
#include "stream/model_coder.h"
#include "stream/single_stream.h"

namespace vask {

namespace {

// A list longer than this would reach the flag bits, the lowest of which is the stride flag.
constexpr std::uint64_t maxListLength = strideCodedFlag - 1;

MatcherSettings anchorSettingsFor(std::uint64_t window) {
    MatcherSettings settings;
    settings.tableBits = matcherTableBits(window);
    return settings;
}

}  // namespace

BinaryDataStage::BinaryDataStage(std::uint64_t window, std::uint32_t blockSize, unsigned threads)
    : history_(window, blockSize), anchors_(anchorSettingsFor(window)), reps_(RepMatcherSettings::forBlocks(blockSize)),
      threads_(std::max(threads, 1u)) {}

std::uint64_t BinaryDataStage::tableBytes(std::uint64_t window, std::uint32_t blockSize) {
    // The segments' literals and matches (a match covers more than eight bytes, so they number
    // at most a ninth of the block), and the literals of the anchor pass on a filtered block,
    // which only its table keeps.
    const std::uint64_t segmentBytes = 2 * std::uint64_t{blockSize} + std::uint64_t{blockSize} / 9 * sizeof(LongMatch);
    return (std::uint64_t{sizeof(std::uint64_t)} << matcherTableBits(window)) +
           RepMatcher::tableBytes(RepMatcherSettings{}) + segmentBytes;
}

SharedBlock BinaryDataStage::filterIfFit(const SharedBlock& whole) {
    // The census, the filtered copy it may call for, and the last block's entry into the rep
    // chains, at once: they touch nothing in common, and the copy costs little where unused.
    bool fits = false;
    std::shared_ptr<std::vector<std::uint8_t>> copy;
    runTasks(threads_, 3, [&](std::size_t task) {
        if (task == 0) {
            fits = fitsX86_64(*whole);
        } else if (task == 1) {
            copy = std::make_shared<std::vector<std::uint8_t>>(*whole);
            encodeX86_64(*copy);
        } else if (unentered_) {
            reps_.insertBlock(history_, unenteredStart_);
        }
    });
    unentered_ = false;
    return fits ? SharedBlock(std::move(copy)) : nullptr;
}

void BinaryDataStage::match(std::uint64_t start, bool filtered, std::vector<std::uint8_t>& literals) {
    // Both passes see every block: each keeps its own table of what later blocks may copy. The
    // anchor pass goes first, as task 0, so that it runs beside the rep pass's segments.
    if (filtered) {
        segments_.resize(reps_.segmentCount(history_.end() - start));
        std::vector<LongMatch> unused;
        std::vector<std::uint8_t> unusedLiterals;
        runTasks(threads_, 1 + segments_.size(), [&](std::size_t task) {
            if (task == 0)
                anchors_.matchBlock(history_, start, unused, unusedLiterals);
            else
                reps_.matchSegment(history_, start, task - 1, segments_[task - 1]);
        });
        RepMatcher::joinSegments(segments_, matches_, literals);
    } else {
        anchors_.matchBlock(history_, start, matches_, literals);
    }
    // The block enters the rep chains only now, since its entries would hide older ones from
    // its own segments, and only at the next block's start, beside the census.
    unentered_ = true;
    unenteredStart_ = start;
}

bool BinaryDataStage::prepare(const SharedBlock& whole, std::vector<std::uint8_t>& list,
                              std::vector<std::uint8_t>& literals) {
    const SharedBlock filteredCopy = filterIfFit(whole);
    const bool filtered = filteredCopy != nullptr;
    const SharedBlock held = filtered ? filteredCopy : whole;
    const std::uint64_t start = history_.end();
    history_.append(held);
    literals.clear();
    match(start, filtered, literals);
    list.clear();
    appendRepMatchList(matches_, list);
    // The frame's 32-bit length holds any block's literals, not always its list as well.
    if (list.size() > maxListLength || matchListLengthSize + list.size() + literals.size() > UINT32_MAX) {
        list.clear();
        appendRepMatchList({}, list);
        literals = *held;
    }
    return filtered;
}

namespace {

// The transform a block's literals are coded through: `transformed` receives what the model is
// to code, and for a stride-coded block `table` its regions as its frame holds them and `stored`
// the bytes of its stored regions.
LiteralTransform chooseTransform(std::span<const std::uint8_t> literals, std::vector<std::uint8_t>& transformed,
                                 std::vector<std::uint8_t>& table, std::vector<std::uint8_t>& stored) {
    if (linePrefixPays(literals, transformed)) return LiteralTransform::linePrefix;
    const std::vector<StrideRegion> regions = planStrideRegions(literals);
    if (regions.empty()) return LiteralTransform::none;
    appendStrideTable(regions, table);
    std::vector<std::uint8_t> differences(literals.begin(), literals.end());
    encodeStrideDelta(differences, regions);
    splitStoredBytes(differences, regions, stored, transformed);
    return LiteralTransform::strideDelta;
}

}  // namespace

Status encodeBinaryFrame(std::span<const std::uint8_t> list, std::span<const std::uint8_t> literals,
                         std::uint64_t blockLength, bool filtered, const ModelSettings& settings,
                         std::vector<std::uint8_t>& frame, Statistics& statistics, std::atomic<std::uint64_t>& done,
                         const std::function<bool()>& stopped) {
    ModelSettings literalSettings = settings;
    // The call filter and the block filter must not both run.
    if (filtered) literalSettings.e8Enabled = false;
    std::vector<std::uint8_t> transformed;
    std::vector<std::uint8_t> table;
    std::vector<std::uint8_t> stored;
    LiteralTransform transform = chooseTransform(literals, transformed, table, stored);
    // The frame's 32-bit length holds the literals and the list; beside them a table of a few
    // bytes a region fits unless both come close to it, when the literals go as they are.
    const std::uint64_t fields = literalCountSize + (table.empty() ? 0 : strideTableLengthSize + table.size());
    if (frameHeadSize + matchListLengthSize + list.size() + literals.size() + literals.size() / 32 + 64 + fields >
        UINT32_MAX)
        transform = LiteralTransform::none;
    const bool kept = transform == LiteralTransform::none;
    const Status status = encodeLongRangeFrame(list, kept ? literals : std::span<const std::uint8_t>(transformed),
                                               blockLength, literalSettings, frame, statistics, done, stopped);
    if (status != Status::ok) return status;
    std::uint8_t* field = frame.data() + frameHeadSize;
    const std::uint32_t flags = (filtered ? filteredBlockFlag : 0) |
                                (transform == LiteralTransform::linePrefix ? lineCodedFlag : 0) |
                                (transform == LiteralTransform::strideDelta ? strideCodedFlag : 0);
    storeLE(field, loadLE(field, matchListLengthSize) | flags, matchListLengthSize);
    if (kept) return Status::ok;
    // The count goes in after the field, and a stride-coded block's table and stored bytes after
    // the count.
    std::vector<std::uint8_t> inserted(literalCountSize);
    storeLE(inserted.data(), literals.size(), literalCountSize);
    if (transform == LiteralTransform::strideDelta) {
        inserted.resize(literalCountSize + strideTableLengthSize);
        storeLE(inserted.data() + literalCountSize, table.size(), strideTableLengthSize);
        inserted.insert(inserted.end(), table.begin(), table.end());
        inserted.insert(inserted.end(), stored.begin(), stored.end());
    }
    frame.insert(frame.begin() + frameHeadSize + matchListLengthSize, inserted.begin(), inserted.end());
    storeLE(frame.data() + 1, frame.size() - frameHeadSize, 4);
    return Status::ok;
}

bool linePrefixPays(std::span<const std::uint8_t> literals, std::vector<std::uint8_t>& transformed) {
    const std::uint64_t kept = literals.size() * linePrefixKeptPercent / 100;
    if (kept <= literalCountSize) return false;
    const std::span<const std::uint8_t> probe = literals.first(literals.size() / 8);
    if (!encodeLinePrefix(probe, transformed, probe.size() * linePrefixProbePercent / 100)) return false;
    return encodeLinePrefix(literals, transformed, kept - literalCountSize);
}

bool parseBinaryFrame(const BlockFileHeader& file, std::span<const std::uint8_t> frame, BinaryFrame& parsed) {
    if (file.version != binaryDataVersion || !parseLongRangeFrame(file, frame, parsed.parts)) return false;
    parsed.filtered = parsed.parts.filtered;
    parsed.transform = parsed.parts.transform;
    return true;
}

std::uint64_t literalCountOf(std::uint64_t blockLength, std::span<const LongMatch> matches) {
    std::uint64_t copied = 0;
    for (const LongMatch& match : matches) copied += match.length;
    return blockLength - std::min(copied, blockLength);
}

Status decodeBinaryLiterals(FrameKind kind, std::span<const std::uint8_t> body, LiteralTransform transform,
                            const StrideCoding& coding, std::uint64_t literalCount, std::vector<std::uint8_t>& literals,
                            std::atomic<std::uint64_t>& done, const std::function<bool()>& stopped) {
    if (transform == LiteralTransform::none) return decodeLongRangeBody(kind, body, literals, done, stopped);
    std::vector<std::uint8_t> transformed;
    if (Status status = decodeLongRangeBody(kind, body, transformed, done, stopped); status != Status::ok)
        return status;
    if (transform == LiteralTransform::linePrefix) {
        if (!decodeLinePrefix(transformed, literalCount, literals)) return Status::damaged;
    } else {
        if (!validStrideRegions(coding.regions, literalCount) ||
            !joinStoredBytes(transformed, coding.stored, coding.regions, literalCount, literals))
            return Status::damaged;
        decodeStrideDelta(literals, coding.regions);
    }
    // The body counted the transformed bytes; the run counts the literals they stand for.
    if (literals.size() >= transformed.size())
        done.fetch_add(literals.size() - transformed.size(), std::memory_order_relaxed);
    else
        done.fetch_sub(transformed.size() - literals.size(), std::memory_order_relaxed);
    return Status::ok;
}

Status rebuildBinaryBlock(const WindowHistory& history, std::span<const LongMatch> matches,
                          std::span<const std::uint8_t> literals, std::uint64_t blockLength, bool filtered,
                          std::span<const std::uint8_t> payload, std::uint64_t number,
                          std::span<const std::uint8_t> fileHeader, std::uint64_t checksum,
                          std::vector<std::uint8_t>& windowBytes, std::vector<std::uint8_t>& restored) {
    if (!rebuildBlock(history, matches, literals, blockLength, windowBytes) || windowBytes.size() != blockLength)
        return Status::damaged;
    restored = windowBytes;
    if (filtered) decodeX86_64(restored);
    return blockChecksum(restored, payload, number, fileHeader) == checksum ? Status::ok : Status::damaged;
}

Status rebuildBinaryBlock(const WindowHistory& history, const BinaryFrame& frame, std::span<const std::uint8_t> literals,
                          std::uint64_t number, std::span<const std::uint8_t> fileHeader,
                          std::vector<std::uint8_t>& windowBytes, std::vector<std::uint8_t>& restored) {
    const LongRangeFrame& parts = frame.parts;
    return rebuildBinaryBlock(history, parts.matches, literals, parts.blockLength, frame.filtered, parts.payload, number,
                              fileHeader, parts.checksum, windowBytes, restored);
}

}  // namespace vask
