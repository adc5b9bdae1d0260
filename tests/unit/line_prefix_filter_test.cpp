// The line-prefix transform: exact bytes on small cases (so that a wrong rule applied both ways
// is caught), round trips over a table of inputs made to reach every branch, and the refusals
// that turn damage into a failure rather than wrong output.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "filter/line_prefix_filter.h"

namespace vask {
namespace {

// The length comes from the string itself, not from a terminator, so zero bytes survive. The
// tables below therefore build any text holding a prefix of 0 with an explicit length:
// std::string("\0abc\n", 5) keeps all five bytes, while the bare literal would end at its first
// byte.
std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Encodes without passing a limit, where giving up counts as a test failure. The expectation does
// not stop the test, so the caller goes on to compare whatever was written.
std::vector<std::uint8_t> encoded(const std::vector<std::uint8_t>& input) {
    std::vector<std::uint8_t> output;
    EXPECT_TRUE(encodeLinePrefix(input, output));
    return output;
}

TEST(LinePrefixFilter, WritesEachLineAsItsSharedPrefixAndTheRest) {
    struct Case {
        const char* name;
        std::string input;
        std::string output;
    };
    // In the sorted words, "card" shares 3 bytes with "car" and leaves "d"; "care" shares 3 with
    // "card" and leaves "e"; "cat" shares 2 with "care" and leaves "t". Each line costs one prefix
    // byte, and a newline is written out even when the whole line is shared.
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"first line has an empty line before it", "abc\n", std::string("\0abc\n", 5)},
        {"sorted words", "car\ncard\ncare\ncat\n", std::string("\0car\n\3d\n\3e\n\2t\n", 14)},
        {"last line without newline", "ab\nabc", std::string("\0ab\n\2c", 6)},
        {"last line wholly shared, no newline", "abc\nab", std::string("\0abc\n\2", 6)},
        {"repeated line", "x\nx\n", std::string("\0x\n\1\n", 5)},
        {"empty lines", "\n\n", std::string("\0\n\0\n", 4)},
        {"carriage return is a line's byte", "ab\r\nab\r\n", std::string("\0ab\r\n\3\n", 7)},
        {"no newline at all", "abc", std::string("\0abc", 4)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encoded(bytesOf(c.input)), bytesOf(c.output)) << c.name;
        std::vector<std::uint8_t> back;
        // Decodes the pinned bytes rather than the encoder's result, so a fault in one direction
        // cannot hide one in the other.
        EXPECT_TRUE(decodeLinePrefix(bytesOf(c.output), c.input.size(), back)) << c.name;
        EXPECT_EQ(back, bytesOf(c.input)) << c.name;
    }
}

TEST(LinePrefixFilter, CapsTheSharedPrefixAt255) {
    const std::string stem(300, 'q');
    const std::vector<std::uint8_t> input = bytesOf(stem + "a\n" + stem + "b\n");
    const std::vector<std::uint8_t> output = encoded(input);
    // The second line: 255, then the 45 'q' past the cap, 'b' and its newline.
    ASSERT_EQ(output.size(), 1 + 302 + 1 + 47);
    // The first line fills offsets 0 to 302: its prefix byte, 300 'q', 'a' and the newline. Offset
    // 303 is thus the second line's prefix.
    EXPECT_EQ(output[303], 255);
    EXPECT_EQ(std::string(output.begin() + 304, output.end()), std::string(45, 'q') + "b\n");
}

std::vector<std::uint8_t> sortedWords(std::size_t count, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::string> words;
    for (std::size_t i = 0; i < count; ++i) {
        std::string word(1 + random() % 12, 'a');
        // Four letters and at most 12 of them make long shared prefixes common once sorted.
        // Repeated words are kept, giving lines that are wholly shared.
        for (char& c : word) c = static_cast<char>('a' + random() % 4);
        words.push_back(word);
    }
    std::sort(words.begin(), words.end());
    std::string text;
    for (const std::string& word : words) text += word + "\n";
    return bytesOf(text);
}

TEST(LinePrefixFilter, RoundTripsEveryKindOfInput) {
    std::mt19937 random(27);
    std::vector<std::uint8_t> binary(5000);
    for (auto& b : binary) b = static_cast<std::uint8_t>(random());
    std::vector<std::uint8_t> newlines(3000, '\n');
    std::vector<std::uint8_t> longLines;
    // Lengths on both sides of the cap: 254 then 255 shares 254, 256 then 600 shares 256 but is
    // capped at 255, and the second 600 writes out 345 bytes past the cap. The empty line makes
    // the last 1000 start again from a prefix of 0.
    for (std::size_t length : {254, 255, 256, 600, 600, 255, 1000, 0, 1000}) {
        longLines.insert(longLines.end(), length, 'z');
        longLines.push_back('\n');
    }
    const std::string stem(255, 'p');
    struct Case {
        const char* name;
        std::vector<std::uint8_t> input;
    };
    const std::vector<Case> cases = {
        {"one byte", {'a'}},
        {"one newline", {'\n'}},
        {"binary", binary},
        {"newlines only", newlines},
        {"long lines", longLines},
        {"shared prefixes of 0, 255 and longer",
         bytesOf("a\nb\n" + stem + "\n" + stem + "x\n" + stem + "xy\n" + stem + "\n" + stem)},
        {"CR LF lines", bytesOf("one\r\none\r\nonly\r\n\r\n\r\nonlyx")},
        {"sorted words", sortedWords(2000, 3)},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> output = encoded(c.input);
        std::vector<std::uint8_t> back;
        ASSERT_TRUE(decodeLinePrefix(output, c.input.size(), back)) << c.name;
        EXPECT_EQ(back, c.input) << c.name;
    }
}

TEST(LinePrefixFilter, GivesUpOnceTheOutputPassesTheLimit) {
    const std::vector<std::uint8_t> input = bytesOf("a\nb\nc\n");  // 9 bytes transformed
    std::vector<std::uint8_t> output;
    // The limit is inclusive: 9 bytes fit a limit of 9 and fail one of 8.
    EXPECT_FALSE(encodeLinePrefix(input, output, 8));
    EXPECT_TRUE(encodeLinePrefix(input, output, 9));
    // The vector was already used by the failed call, so a size of 9 also shows that nothing of
    // that attempt is left in it.
    EXPECT_EQ(output.size(), 9u);
}

TEST(LinePrefixFilter, RefusesDamage) {
    struct Case {
        const char* name;
        std::string input;
        std::size_t expected;
    };
    // In "prefix past the expected length" the prefix itself is valid, but "ab", a newline and
    // "ab" make 5 bytes where 4 are expected. In "empty last line" the length is right, yet a
    // prefix of 0 with nothing after it stands for no line.
    const std::vector<Case> cases = {
        {"prefix on the first line", std::string("\1a\n", 3), 2},
        {"prefix longer than the line before", std::string("\0ab\n\3c\n", 7), 6},
        {"prefix reaching the line before's newline", std::string("\0ab\n\3\n", 6), 6},
        {"output longer than expected", std::string("\0abc\n", 5), 3},
        {"output shorter than expected", std::string("\0abc\n", 5), 5},
        {"prefix past the expected length", std::string("\0ab\n\2", 5), 4},
        {"empty last line", std::string("\0a\n\0", 4), 2},
        {"bytes for an empty output", std::string("\0a", 2), 0},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> output;
        EXPECT_FALSE(decodeLinePrefix(bytesOf(c.input), c.expected, output)) << c.name;
    }
    std::vector<std::uint8_t> output;
    // No bytes for no output is the one valid empty case, the counterpart of the last row above.
    EXPECT_TRUE(decodeLinePrefix({}, 0, output));
}

// Any bytes at all, as a damaged frame might hold: refused or decoded, never out of bounds. A
// prefix shorter than the lines share decodes too (the checksum is what catches damage), so
// what decodes need not be the encoder's own bytes.
TEST(LinePrefixFilter, DecodesArbitraryBytesSafely) {
    std::mt19937 random(91);
    for (int round = 0; round < 2000; ++round) {
        std::vector<std::uint8_t> input(random() % 64);
        // Values below 8 often pass as prefix lengths, and newlines are frequent, so inputs get
        // past the first line instead of failing at once on a huge prefix.
        for (auto& b : input) b = static_cast<std::uint8_t>(random() % 6 == 0 ? '\n' : random() % 8);
        std::vector<std::uint8_t> output;
        const std::size_t expected = random() % 96;
        if (decodeLinePrefix(input, expected, output)) {
            EXPECT_EQ(output.size(), expected);
            std::vector<std::uint8_t> again;
            EXPECT_TRUE(decodeLinePrefix(encoded(output), expected, again));
            EXPECT_EQ(again, output) << "round " << round;
        }
    }
}

}  // namespace
}  // namespace vask
