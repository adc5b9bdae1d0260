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

TEST(SharedLibrary, InformationCalls) {
    EXPECT_EQ(std::string(vask::versionString()), std::to_string(vask::versionMajor) + "." +
                                                      std::to_string(vask::versionMinor) + "." +
                                                      std::to_string(vask::versionPatch));
    EXPECT_STREQ(vask::statusMessage(vask::Status::damaged), "Compressed file is damaged.");
    EXPECT_STREQ(vask::statusMessage(vask::Status::ok), "");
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
        EXPECT_EQ(file.version, independent ? 1 : 2);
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

}  // namespace
