// The checksum trailer and concatenated files, through the real program: every bit flipped in
// a small file's body or trailer is caught by restoring and by --test, a file written before
// the trailer existed still restores, and files one after the other restore in order, in
// either format and mixed, each checked.
#include <gtest/gtest.h>

#include "program_process.h"
#include "test_streams.h"
#include "vask/vask.hpp"

namespace vask::testing {
namespace {

const std::string damaged = "Compressed file is damaged.\n";

std::string pack(const std::string& text, const ModelSettings& settings, Checksum checksum = Checksum::xxh64) {
    std::vector<std::uint8_t> packed;
    EXPECT_EQ(compressBuffer(std::vector<std::uint8_t>(text.begin(), text.end()), settings, packed, nullptr, checksum),
              Status::ok);
    return bytesOf(packed);
}

std::string packBlocks(const std::string& text, const ModelSettings& settings, std::uint32_t blockSize) {
    teststreams::PieceSource source(std::vector<std::uint8_t>(text.begin(), text.end()));
    teststreams::CollectingSink sink;
    EXPECT_EQ(compressBlocks(source, settings, ParallelSettings{2, blockSize}, sink), Status::ok);
    return bytesOf(sink.bytes);
}

// Restores `packed` with /d and checks it with --test: both must refuse it as damaged, and
// neither may leave a destination.
void expectBothRefuse(const TempDir& dir, const std::string& packed) {
    writeFile(dir / "in.vsk", packed);
    std::filesystem::remove(dir / "out");
    ProcessResult restored = runVask({"/q", "/d", "in.vsk", "out"}, dir.path().string());
    EXPECT_EQ(restored.exitCode, 1);
    EXPECT_EQ(restored.output, damaged);
    EXPECT_FALSE(fileExists(dir / "out"));
    ProcessResult tested = runVask({"/q", "--test", "in.vsk"}, dir.path().string());
    EXPECT_EQ(tested.exitCode, 1);
    EXPECT_EQ(tested.output, damaged);
}

TEST(Checksum, EveryBitFlipInTheBodyAndTheTrailerIsDamage) {
    TempDir dir;
    const std::string packed = pack(sampleText(60), ModelSettings{8, 1, true, false});
    ASSERT_GT(packed.size(), 10u + 5 + 14);
    for (std::size_t bit = 10 * 8; bit < packed.size() * 8; ++bit) {
        SCOPED_TRACE(::testing::Message() << "byte " << bit / 8 << " bit " << bit % 8);
        std::string flipped = packed;
        flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
        expectBothRefuse(dir, flipped);
    }
}

// In a file without trailer nothing vouches for the length field: a flipped bit there must
// still never restore a shorter or longer file as a success.
TEST(Checksum, AFlippedLengthNeverRestoresWithoutTrailerEither) {
    TempDir dir;
    for (Checksum checksum : {Checksum::none, Checksum::xxh64}) {
        const std::string packed = pack(sampleText(3000), ModelSettings{8, 1, true, false}, checksum);
        for (int bit = 0; bit < 32; ++bit) {
            SCOPED_TRACE(::testing::Message() << "bit " << bit << (checksum == Checksum::none ? " plain" : ""));
            std::string flipped = packed;
            flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
            expectBothRefuse(dir, flipped);
        }
    }
}

// A file of the program as it was before the trailer (order 8, 1 MB), pinned.
TEST(Checksum, AFileWithoutTrailerRestoresAndTheTestSaysSo) {
    TempDir dir;
    const std::string old = readFile(std::string(VASK_SOURCE_DIR) + "/tests/fixtures/written_before_the_trailer.vsk");
    const std::string text = "An old file, written before the checksum trailer: it must restore as it always did.\n";
    ASSERT_EQ(old.size(), 78u);
    EXPECT_EQ(pack(text, ModelSettings{8, 1, true, false}, Checksum::none), old);
    EXPECT_EQ(pack(text, ModelSettings{8, 1, true, false}).substr(0, old.size()), old);

    writeFile(dir / "old.vsk", old);
    ProcessResult restored = runVask({"/q", "/d", "old.vsk", "out"}, dir.path().string());
    EXPECT_EQ(restored.exitCode, 0);
    EXPECT_EQ(restored.output, "");
    EXPECT_EQ(readFile(dir / "out"), text);
    ProcessResult tested = runVask({"--test", "old.vsk"}, dir.path().string());
    EXPECT_EQ(tested.exitCode, 0);
    const std::string said = "OK, but the file has no checksum.\n";
    ASSERT_GE(tested.output.size(), said.size());
    EXPECT_EQ(tested.output.substr(tested.output.size() - said.size()), said);
    writeFile(dir / "new.vsk", pack(text, ModelSettings{8, 1, true, false}));
    tested = runVask({"--test", "new.vsk"}, dir.path().string());
    EXPECT_EQ(tested.output.substr(tested.output.size() - 3), "OK\n");
}

struct Concatenation {
    const char* title;
    std::vector<std::string> texts;
    std::vector<std::string> files;  // each text compressed; the files one after the other
};

std::vector<Concatenation> concatenations() {
    const std::string a = sampleText(5000), b = sampleText(700) + "tail", c = sampleText(1);
    const ModelSettings plain{16, 1, true, false}, other{4, 2, false, true};
    return {
        {"two single-stream files", {a, b}, {pack(a, plain), pack(b, other)}},
        {"an empty file between two", {a, "", c}, {pack(a, plain), pack("", plain), pack(c, other)}},
        {"without and with checksum", {b, a}, {pack(b, plain, Checksum::none), pack(a, plain)}},
        {"two multi-block files", {a, b}, {packBlocks(a, plain, 2000), packBlocks(b, other, 300)}},
        {"mixed", {a, b, c, a},
         {packBlocks(a, plain, 1500), pack(b, other), packBlocks(c, other, 1000), pack(a, plain, Checksum::none)}},
    };
}

TEST(Concatenation, FilesOneAfterTheOtherRestoreInOrderAndEachIsChecked) {
    TempDir dir;
    for (const Concatenation& c : concatenations()) {
        SCOPED_TRACE(c.title);
        std::string joined, expected;
        for (const std::string& file : c.files) joined += file;
        for (const std::string& text : c.texts) expected += text;
        for (const std::string& padding : {std::string(), std::string(100, '\0')}) {
            writeFile(dir / "all.vsk", joined + padding);
            ProcessResult restored = runVask({"/q", "/f", "/d", "all.vsk", "out"}, dir.path().string());
            EXPECT_EQ(restored.exitCode, 0) << restored.output;
            EXPECT_EQ(readFile(dir / "out"), expected);
            ProcessResult tested = runVask({"/q", "--test", "all.vsk"}, dir.path().string());
            EXPECT_EQ(tested.exitCode, 0) << tested.output;
        }
        RunOptions pipe;
        pipe.input = joined;
        pipe.pipeInput = true;
        ProcessResult piped = runVaskWith({"/q", "/d", "-", "-"}, dir.path().string(), pipe);
        EXPECT_EQ(piped.exitCode, 0);
        EXPECT_EQ(piped.output, expected);

        // A byte of the last file's body changed: the run fails and keeps nothing.
        const std::size_t last = joined.size() - c.files.back().size();
        std::string broken = joined;
        broken[last + 20] = static_cast<char>(broken[last + 20] ^ 0x10);
        expectBothRefuse(dir, broken);
    }
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

// The status shows the banner and the names once, then each file's settings and time.
TEST(Concatenation, TheStatusShowsEachFilesSettingsAndTime) {
    TempDir dir;
    const std::string a = sampleText(3000), b = sampleText(500);
    writeFile(dir / "all.vsk", pack(a, ModelSettings{16, 1, true, false}) + packBlocks(b, ModelSettings{4, 2, false, true}, 300));
    ProcessResult result = runVask({"/d", "all.vsk", "out"}, dir.path().string());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(count(result.output, "Decoding..."), 1u) << result.output;
    EXPECT_EQ(count(result.output, " Model order 16, 1M for statistics. E8 enabled. \n"), 1u) << result.output;
    EXPECT_EQ(count(result.output, " Model order 4, 2M for statistics. Model cutoff.\n"), 1u) << result.output;
    EXPECT_EQ(count(result.output, "Multi-block format"), 1u) << result.output;
    EXPECT_EQ(count(result.output, "Processing time: "), 2u) << result.output;
    EXPECT_EQ(readFile(dir / "out"), a + b);
}

}  // namespace
}  // namespace vask::testing
