// The link test: a program that calls every function and method of the C++ interface, linked
// against the shared library alone. The layer is header-only over the C calls, so this also
// proves that every C call it needs is exported; the C program beside it calls the rest.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "vask/vask.hpp"

namespace {

std::vector<std::uint8_t> sample(std::size_t length) {
    std::vector<std::uint8_t> data(length);
    std::uint32_t state = 7;
    for (std::size_t i = 0; i < length; ++i) {
        state = state * 1103515245u + 12345u;
        data[i] = static_cast<std::uint8_t>("vask context model "[(state >> 16) % 19]);
    }
    return data;
}

class Counting final : public vask::Observer {
public:
    void started(const vask::PartStart& start) override {
        ++starts;
        order = start.settings.order;
    }
    void advanced(const vask::Progress&) override { ++advances; }
    void finished(const vask::PartEnd& end) override { restored = end.sourceBytes; }
    int starts = 0, advances = 0, order = 0;
    std::uint64_t restored = 0;
};

class MemoryFile final : public vask::RandomAccessSource {
public:
    explicit MemoryFile(const std::vector<std::uint8_t>& data) : data_(data) {}
    long readAt(std::uint64_t offset, std::uint8_t* data, std::size_t capacity) override {
        if (offset >= data_.size()) return 0;
        const std::size_t length = std::min<std::size_t>(capacity, data_.size() - offset);
        std::copy_n(data_.data() + offset, length, data);
        return static_cast<long>(length);
    }
    std::uint64_t size() override { return data_.size(); }

private:
    const std::vector<std::uint8_t>& data_;
};

const vask::ModelSettings small{5, 2, true, false};

// A sink that gives back what it was given, as a new regular file does; `canRead` false stands
// for one that also serves pipes and is writing to one.
class ReadableVector final : public vask::ReadBackSink {
public:
    explicit ReadableVector(bool canRead = true) : canRead_(canRead) {}
    bool write(const std::uint8_t* data, std::size_t length) override {
        bytes.insert(bytes.end(), data, data + length);
        return true;
    }
    bool readable() const override { return canRead_; }
    long readBack(std::uint64_t offset, std::uint8_t* data, std::size_t capacity) override {
        ++reads;
        if (offset >= bytes.size()) return 0;
        const std::size_t length = std::min<std::size_t>(capacity, bytes.size() - offset);
        std::copy_n(bytes.data() + offset, length, data);
        return static_cast<long>(length);
    }
    std::vector<std::uint8_t> bytes;
    std::size_t reads = 0;

private:
    bool canRead_;
};

TEST(SharedLibrary, InformationCalls) {
    EXPECT_EQ(std::string(vask::versionString()), std::to_string(vask::versionMajor) + "." +
                                                      std::to_string(vask::versionMinor) + "." +
                                                      std::to_string(vask::versionPatch));
    EXPECT_STREQ(vask::statusMessage(vask::Status::damaged), "Compressed file is damaged.");
    EXPECT_STREQ(vask::statusMessage(vask::Status::ok), "");
    EXPECT_STREQ(vask::statusMessage(vask::Status::temporaryFileError), "Cannot write temporary file.");
    EXPECT_GT(vask::defaultMemoryLimit(), 0u);
    EXPECT_EQ(vask::planThreads(8, 1 << 20, 3, vask::noMemoryLimit).threads, 3u);
    EXPECT_TRUE(vask::settingsAreValid(small));
    const std::uint8_t notCompressed[] = {'n', 'o', 'p', 'e'};
    EXPECT_EQ(vask::identifyFormat(notCompressed), vask::Format::notCompressed);
}

TEST(SharedLibrary, SingleStreamCalls) {
    const auto data = sample(70000);
    std::vector<std::uint8_t> packed, restored;
    vask::Statistics statistics;
    ASSERT_EQ(vask::compressBuffer(data, small, packed, &statistics), vask::Status::ok);
    EXPECT_GT(statistics.bytes[vask::costBinarySymbol] + statistics.bytes[vask::costUnmaskedSymbol], 0u);
    EXPECT_EQ(vask::identifyFormat(packed), vask::Format::singleStream);
    ASSERT_EQ(vask::decompressBuffer(packed, restored), vask::Status::ok);
    EXPECT_EQ(restored, data);

    vask::MemorySource source(data);
    std::vector<std::uint8_t> streamed;
    vask::VectorSink sink(streamed);
    Counting heard;
    ASSERT_EQ(vask::compressStream(source, data.size(), small, sink, nullptr, &heard, vask::Checksum::xxh64),
              vask::Status::ok);
    EXPECT_EQ(streamed, packed);
    EXPECT_EQ(heard.starts, 1);
    EXPECT_GT(heard.advances, 0);

    vask::MemorySource packedSource(packed);
    restored.clear();
    vask::VectorSink restoredSink(restored);
    Counting restoring;
    ASSERT_EQ(vask::decompressStream(packedSource, restoredSink, &restoring), vask::Status::ok);
    EXPECT_EQ(restored, data);
    EXPECT_EQ(restoring.order, small.order);
    EXPECT_EQ(restoring.restored, data.size());

    vask::MemorySource first(packed);
    restored.clear();
    std::uint64_t packedLength = 0;
    ASSERT_EQ(vask::decompressFirst(first, restoredSink, {}, packedLength), vask::Status::ok);
    EXPECT_EQ(packedLength, packed.size());

    MemoryFile file(packed);
    vask::FileListing listing;
    ASSERT_EQ(vask::listCompressed(file, listing), vask::Status::ok);
    EXPECT_EQ(listing.format, vask::Format::singleStream);
    EXPECT_EQ(listing.sourceLength, data.size());
    EXPECT_EQ(listing.settings.order, small.order);
    EXPECT_EQ(vask::compressBuffer(data, vask::ModelSettings{1, 2, true, false}, packed), vask::Status::invalidSettings);
    EXPECT_TRUE(packed.empty());
}

TEST(SharedLibrary, MultiBlockAndBlockLevelCalls) {
    const auto data = sample(100000);
    for (const bool independent : {true, false}) {
        vask::ParallelSettings parallel;
        parallel.threads = 2;
        parallel.blockSize = 30000;
        parallel.independentBlocks = independent;
        vask::MemorySource source(data);
        std::vector<std::uint8_t> packed;
        vask::VectorSink sink(packed);
        ASSERT_EQ(vask::compressBlocks(source, small, parallel, sink), vask::Status::ok);

        for (const bool blocksOnly : {true, false}) {
            vask::MemorySource packedSource(packed);
            std::vector<std::uint8_t> restored;
            vask::VectorSink restoredSink(restored);
            const vask::Status status = blocksOnly ? vask::decompressBlocks(packedSource, restoredSink, parallel)
                                                   : vask::decompressAny(packedSource, restoredSink, parallel);
            ASSERT_EQ(status, vask::Status::ok);
            EXPECT_EQ(restored, data);
        }

        vask::BlockFileInfo file;
        ASSERT_EQ(vask::readBlockFileStart(packed, file), vask::Status::ok);
        EXPECT_EQ(file.version, independent ? 1 : 3);
        std::vector<std::uint8_t> assembled(vask::blockFileHeaderLengthOf(file.version));
        ASSERT_EQ(vask::writeBlockFileStart(file, assembled.data()), vask::Status::ok);
        vask::LongRangeEncoder encoder(file);
        std::vector<std::vector<std::uint8_t>> frames;
        for (std::size_t at = 0; at < data.size(); at += file.blockSize) {
            const std::span<const std::uint8_t> block(data.data() + at, std::min<std::size_t>(file.blockSize, data.size() - at));
            std::vector<std::uint8_t> frame;
            if (independent) {
                ASSERT_EQ(vask::compressBlock(file, at / file.blockSize, block, frame), vask::Status::ok);
            } else {
                vask::PreparedBlock prepared, sent;
                ASSERT_EQ(encoder.prepareBlock(block, prepared), vask::Status::ok);
                sent.number = prepared.number;
                sent.matchList = prepared.matchList;
                ASSERT_EQ(vask::fillLiterals(block, sent), vask::Status::ok);
                EXPECT_EQ(sent.literals, prepared.literals);
                EXPECT_EQ(sent.length, prepared.length);
                ASSERT_EQ(vask::encodeLongRangeFrame(file, sent, frame), vask::Status::ok);
                ASSERT_EQ(encoder.finishFrame(sent.number, frame), vask::Status::ok);
            }
            assembled.insert(assembled.end(), frame.begin(), frame.end());
            frames.push_back(frame);
        }
        std::uint8_t end[vask::blockFileEndLength];
        vask::writeBlockFileEnd(data.size(), end);
        assembled.insert(assembled.end(), end, end + sizeof end);
        EXPECT_EQ(assembled, packed);

        vask::LongRangeDecoder decoder(file);
        std::vector<std::uint8_t> restored;
        for (std::size_t n = 0; n < frames.size(); ++n) {
            vask::FrameInfo info;
            ASSERT_EQ(vask::readFrameStart(file, frames[n], info), vask::Status::ok);
            EXPECT_EQ(info.frameLength, frames[n].size());
            std::vector<std::uint8_t> block;
            if (independent) {
                ASSERT_EQ(vask::decompressBlock(file, n, frames[n], block), vask::Status::ok);
            } else {
                std::vector<std::uint8_t> literals;
                ASSERT_EQ(vask::decodeLongRangeLiterals(file, frames[n], literals), vask::Status::ok);
                ASSERT_EQ(decoder.restoreBlock(frames[n], literals, block), vask::Status::ok);
            }
            restored.insert(restored.end(), block.begin(), block.end());
        }
        EXPECT_EQ(restored, data);
        if (!independent) {
            EXPECT_EQ(decoder.bytesRestored(), data.size());
        }
    }
}

// Every file of a concatenation, with its place in the input, and the padding after the last.
TEST(SharedLibrary, ConcatenationListing) {
    const auto data = sample(60000);
    std::vector<std::uint8_t> first, input;
    ASSERT_EQ(vask::compressBuffer(std::span(data).first(20000), small, first), vask::Status::ok);
    vask::MemorySource source(data);
    std::vector<std::uint8_t> second;
    vask::VectorSink sink(second);
    ASSERT_EQ(vask::compressBlocks(source, small, vask::ParallelSettings{2, 16384}, sink), vask::Status::ok);
    input = first;
    input.insert(input.end(), second.begin(), second.end());
    input.insert(input.end(), 50, 0);

    MemoryFile file(input);
    vask::ConcatenationListing listing;
    ASSERT_EQ(vask::listConcatenation(file, listing), vask::Status::ok);
    ASSERT_EQ(listing.files.size(), 2u);
    EXPECT_EQ(listing.paddingBytes, 50u);
    EXPECT_EQ(listing.ignoredBytes, 0u);
    EXPECT_EQ(listing.files[0].offset, 0u);
    EXPECT_EQ(listing.files[0].listing.format, vask::Format::singleStream);
    EXPECT_EQ(listing.files[0].listing.packedLength, first.size());
    EXPECT_EQ(listing.files[0].listing.sourceLength, 20000u);
    EXPECT_EQ(listing.files[1].offset, first.size());
    EXPECT_EQ(listing.files[1].listing.format, vask::Format::multiBlock);
    EXPECT_EQ(listing.files[1].listing.parts.size(), 4u);
    EXPECT_GT(listing.files[1].listing.parts[0].offset, first.size());
    EXPECT_EQ(listing.files[1].listing.sourceLength, data.size());
    EXPECT_TRUE(listing.files[0].complete && listing.files[1].complete);

    // Cut short in the second file: the first whole, the second as far as it was read.
    std::vector<std::uint8_t> cut(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(first.size() + second.size() / 2));
    MemoryFile cutFile(cut);
    EXPECT_EQ(vask::listConcatenation(cutFile, listing), vask::Status::damaged);
    ASSERT_EQ(listing.files.size(), 2u);
    EXPECT_TRUE(listing.files[0].complete);
    EXPECT_FALSE(listing.files[1].complete);
    EXPECT_EQ(listing.files[1].listing.blockSize, 16384u);
    EXPECT_EQ(vask::listConcatenation(file, listing, 1 << 20), vask::Status::overMemoryLimit);
}

// Into a ReadBackSink, the older long-range window is read back from the sink at the offsets of
// the call's own output, so that a limit too small for a spilled window is enough; a sink that
// says it cannot read back is not asked.
TEST(SharedLibrary, RestoringReadsBackFromASinkThatCan) {
    std::vector<std::uint8_t> input(std::size_t{3} << 20);
    std::uint32_t state = 21;
    for (std::uint8_t& byte : input) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    std::copy_n(input.begin(), 40000, input.end() - 40000);  // copies from 3 MiB back
    const vask::ModelSettings settings{6, 1, true, false};
    const auto before = sample(5000);
    std::vector<std::uint8_t> blocks, file;
    vask::MemorySource source(input);
    vask::VectorSink sink(blocks);
    ASSERT_EQ(vask::compressBlocks(source, settings, vask::ParallelSettings{2, 16384}, sink), vask::Status::ok);
    ASSERT_EQ(vask::compressBuffer(before, settings, file), vask::Status::ok);
    file.insert(file.end(), blocks.begin(), blocks.end());
    std::vector<std::uint8_t> expected = before;
    expected.insert(expected.end(), input.begin(), input.end());

    const vask::ParallelSettings limited{2, 0, (std::uint64_t{3} << 20) / 2};
    {
        // A single-stream file first: the window's offsets count behind its bytes.
        ReadableVector readable;
        vask::MemorySource packed(file);
        ASSERT_EQ(vask::decompressAny(packed, readable, limited), vask::Status::ok);
        EXPECT_TRUE(readable.bytes == expected);
        EXPECT_GT(readable.reads, 0u);
    }
    {
        ReadableVector readable;
        vask::MemorySource packed(blocks);
        ASSERT_EQ(vask::decompressBlocks(packed, readable, limited), vask::Status::ok);
        EXPECT_TRUE(readable.bytes == input);
        EXPECT_GT(readable.reads, 0u);
    }

    ReadableVector unreadable(false);
    vask::MemorySource packed(file);
    EXPECT_EQ(vask::decompressAny(packed, unreadable, limited), vask::Status::overMemoryLimit);
    EXPECT_EQ(unreadable.reads, 0u);
}

}  // namespace
