// The context scans: the wide scan must give exactly the entry scan's sums and entries, masked
// and unmasked, on every context shape (partial and full blocks, up to 256 entries, the symbol in the first,
// a middle and the last block or absent, heavy exclusion), and a whole run coded through either
// scan must give the same bytes and decode through the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <type_traits>
#include <vector>

#include "model/masked_scan.h"
#include "stream/model_coder.h"
#include "test_streams.h"

namespace vask {
namespace {

#ifdef VASK_WIDE_SCAN

// A context's entries in a buffer with the slack a block may read past them (garbage there).
struct ScanCase {
    std::vector<SymbolEntry> entries;
    std::uint8_t mask[256];
    std::uint8_t stamp;
};

ScanCase makeCase(int count, int excludedPercent, bool fullFreqs, std::mt19937& random) {
    ScanCase c;
    c.entries.resize(count + 16);
    std::vector<int> symbols(256);
    for (int i = 0; i < 256; ++i) symbols[i] = i;
    std::shuffle(symbols.begin(), symbols.end(), random);
    for (int i = 0; i < count + 16; ++i) {
        // Past the last entry: other symbols and frequencies that must not count.
        const int symbol = i < count ? symbols[i] : static_cast<int>(random() & 0xFF);
        const int freq = fullFreqs ? 255 : static_cast<int>(random() % 256);
        c.entries[i] = SymbolEntry{static_cast<std::uint8_t>(symbol), static_cast<std::uint8_t>(freq),
                                   static_cast<ArenaRef>(random())};
    }
    c.stamp = static_cast<std::uint8_t>(1 + random() % 255);
    for (int s = 0; s < 256; ++s) {
        const bool excluded = static_cast<int>(random() % 100) < excludedPercent;
        // Stale stamps (one off either way) must read as not excluded.
        c.mask[s] = excluded ? c.stamp : static_cast<std::uint8_t>(c.stamp + (s & 1 ? 1 : -1));
    }
    return c;
}

TEST(MaskedScan, WideScanGivesTheEntryScansSumsAndEntries) {
    if (!wideScanAvailable()) GTEST_SKIP() << "this machine has no AVX2";
    std::mt19937 random(12345);
    const int counts[] = {1, 2, 3, 15, 16, 17, 31, 32, 33, 100, 255, 256};
    const int exclusions[] = {0, 30, 95, 100};
    for (int count : counts) {
        for (int excludedPercent : exclusions) {
            for (bool fullFreqs : {false, true}) {
                SCOPED_TRACE(::testing::Message() << count << " entries, " << excludedPercent << "% excluded"
                                                  << (fullFreqs ? ", all 255" : ""));
                ScanCase c = makeCase(count, excludedPercent, fullFreqs, random);
                SymbolEntry* entries = c.entries.data();
                const EntryScan plain(c.mask, c.stamp);
                const WideScan wide(c.mask, c.stamp);

                // Every symbol of the context (excluded ones too: they count as the entry scan
                // counts them), and symbols it lacks, some of them present past its end.
                for (int s = 0; s < 256; ++s) {
                    const SymbolScan a = plain.findSymbol(entries, count, static_cast<std::uint8_t>(s));
                    const SymbolScan b = wide.findSymbol(entries, count, static_cast<std::uint8_t>(s));
                    ASSERT_EQ(a.coded, b.coded) << "symbol " << s;
                    ASSERT_EQ(a.sum, b.sum) << "symbol " << s;
                    if (a.coded != nullptr) {
                        ASSERT_EQ(a.upTo, b.upTo) << "symbol " << s;
                    }
                }

                // The update's search for a symbol the context holds.
                for (int i = 0; i < count; ++i)
                    ASSERT_EQ(WideScan::findEntry(entries, entries[i].symbol), entries + i) << "entry " << i;

                // The first context's search, unmasked, from the second entry on.
                for (int s = 0; s < 256; ++s) {
                    if (s == entries[0].symbol) continue;
                    const FirstScan a = EntryScan::findUnmasked(entries, count, static_cast<std::uint8_t>(s));
                    const FirstScan b = WideScan::findUnmasked(entries, count, static_cast<std::uint8_t>(s));
                    ASSERT_EQ(a.index, b.index) << "symbol " << s;
                    ASSERT_EQ(a.below, b.below) << "symbol " << s;
                }
                const std::uint32_t all = EntryScan::findUnmasked(entries, count, entries[0].symbol).below;
                for (std::uint32_t t = entries[0].freq; t < all + 3; t += 1 + t / 1024) {
                    const FirstScan a = EntryScan::findUnmaskedTarget(entries, count, t);
                    const FirstScan b = WideScan::findUnmaskedTarget(entries, count, t);
                    ASSERT_EQ(a.index, b.index) << "target " << t;
                    ASSERT_EQ(a.below, b.below) << "target " << t;
                }

                // Rescaling's halving pass: the same sums, the same bytes, nothing changed past
                // the last entry.
                for (int adder : {0, 1}) {
                    std::vector<SymbolEntry> plainCopy = c.entries, wideCopy = c.entries;
                    // Symbols of 64 and more at frequency 1 only: whether they keep one depends
                    // on the rounding.
                    if (excludedPercent == 30)
                        for (SymbolEntry& e : plainCopy)
                            if (e.symbol >= 64) e.freq = 1;
                    wideCopy = plainCopy;
                    const Halving a = EntryScan::halveFrequencies(plainCopy.data(), count, adder);
                    const Halving b = WideScan::halveFrequencies(wideCopy.data(), count, adder);
                    ASSERT_EQ(a.before, b.before) << "adder " << adder;
                    ASSERT_EQ(a.after, b.after) << "adder " << adder;
                    ASSERT_EQ(a.highSymbols, b.highSymbols) << "adder " << adder;
                    for (std::size_t i = 0; i < c.entries.size(); ++i) {
                        ASSERT_EQ(plainCopy[i].symbol, wideCopy[i].symbol) << "entry " << i;
                        ASSERT_EQ(plainCopy[i].freq, wideCopy[i].freq) << "entry " << i;
                        ASSERT_EQ(plainCopy[i].successor, wideCopy[i].successor) << "entry " << i;
                    }
                }

                EntryScan plainDecoder(c.mask, c.stamp);
                WideScan wideDecoder(c.mask, c.stamp);
                const std::uint32_t sum = plainDecoder.sumFresh(entries, count);
                ASSERT_EQ(wideDecoder.sumFresh(entries, count), sum);
                // Every target of a small sum; beyond that the edges of every entry's slot.
                std::vector<std::uint32_t> targets;
                if (sum <= 4096) {
                    for (std::uint32_t t = 0; t < sum; ++t) targets.push_back(t);
                } else {
                    for (std::uint32_t upTo = 0; upTo < sum;) {
                        const TargetScan slot = plainDecoder.findTarget(entries, upTo);
                        targets.push_back(slot.upTo - slot.freq);
                        targets.push_back(slot.upTo - 1);
                        upTo = slot.upTo;
                    }
                }
                for (std::uint32_t t : targets) {
                    const TargetScan a = plainDecoder.findTarget(entries, t);
                    const TargetScan b = wideDecoder.findTarget(entries, t);
                    ASSERT_EQ(a.coded, b.coded) << "target " << t;
                    ASSERT_EQ(a.freq, b.freq) << "target " << t;
                    ASSERT_EQ(a.upTo, b.upTo) << "target " << t;
                }
            }
        }
    }
}

// Machine code and text mixed, in an arena small enough to fill: wide contexts, deep escape
// chains and memory-full events under both policies.
TEST(MaskedScan, WholeRunsGiveTheSameBytesThroughEitherScan) {
    if (!wideScanAvailable()) GTEST_SKIP() << "this machine has no AVX2";
    std::mt19937 random(777);
    std::vector<std::uint8_t> data;
    while (data.size() < 600000) {
        const char* text = "the masked contexts count what is not excluded yet; ";
        for (const char* t = text; *t != 0; ++t) data.push_back(static_cast<std::uint8_t>(*t));
        for (int i = 0; i < 300; ++i) data.push_back(static_cast<std::uint8_t>(random() % (i % 7 == 0 ? 256 : 24)));
    }
    for (bool cutoff : {false, true}) {
        SCOPED_TRACE(cutoff ? "cutoff" : "restart");
        auto encode = [&](auto wide) {
            teststreams::CollectingSink sink;
            ModelCoder coder;
            EXPECT_TRUE(coder.createArena(1));
            coder.startEncoding(sink, 64, cutoff);
            for (std::uint8_t b : data) coder.encodeByteWith<decltype(wide)::value>(b);
            EXPECT_TRUE(coder.finishCoding());
            return sink.bytes;
        };
        const std::vector<std::uint8_t> plain = encode(std::false_type{});
        ASSERT_EQ(encode(std::true_type{}), plain);

        auto decode = [&](auto wide) {
            teststreams::PieceSource source(plain);
            ModelCoder coder;
            EXPECT_TRUE(coder.createArena(1));
            EXPECT_TRUE(coder.startDecoding(source, 64, cutoff));
            std::vector<std::uint8_t> out;
            for (std::size_t i = 0; i < data.size(); ++i)
                out.push_back(static_cast<std::uint8_t>(coder.decodeByteWith<decltype(wide)::value>()));
            coder.finishCoding();
            return out;
        };
        EXPECT_EQ(decode(std::true_type{}), data);
        EXPECT_EQ(decode(std::false_type{}), data);
    }
}

#endif

}  // namespace
}  // namespace vask
