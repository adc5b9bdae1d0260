// Listing concatenations: every pair of the four kinds of file (single-stream with and without
// checksum, independent and long-range blocks) lists as its two files at their true offsets and
// lengths, and every cut of a concatenation lists what it can and fails exactly where
// restoring fails.
#include <gtest/gtest.h>

#include <string>

#include "test_data.h"
#include "test_streams.h"

namespace vask {
namespace {

using testdata::Bytes;
using testdata::settingsFor;
using teststreams::CollectingSink;
using teststreams::MemoryFile;
using teststreams::PieceSource;

// Compresses sample text into one file of each kind and keeps it with the facts a listing should
// report about it. The tests join, cut or extend those files, list the result, and compare it with
// these facts and with what restore makes of the same bytes. Restoring is thus the reference for
// whether an input is acceptable, and the kinds supply the expected offsets and lengths. The files
// are built anew for each test by kinds.
struct Kind {
    const char* name;
    Bytes file;
    Bytes input;
    Format format;
    // 0 for the single-stream files, 1 to 3 for the multi-block ones.
    int version;
    // Decides how bytes after the file are treated: damage if true, ignored if false.
    bool checksummed;
};

// The checks in here are EXPECT because the ASSERT macros need a function returning void; a failed
// compression is reported but the list is still built.
std::vector<Kind> kinds() {
    const Bytes input = testdata::textLike(5000, 3);
    const ModelSettings settings = settingsFor(6, 1, true, false);
    std::vector<Kind> out;
    Bytes checked, plain;
    EXPECT_EQ(compressBuffer(input, settings, checked), Status::ok);
    // Only 3000 of the 5000 bytes, so this file's source length differs from the others and a
    // listing that mixes up two files shows it.
    EXPECT_EQ(compressBuffer(Bytes(input.begin(), input.begin() + 3000), settings, plain, nullptr, Checksum::none),
              Status::ok);
    out.push_back({"singleWithChecksum", checked, input, Format::singleStream, 0, true});
    out.push_back({"singleWithout", plain, Bytes(input.begin(), input.begin() + 3000), Format::singleStream, 0, false});
    for (int version : {1, 2, 3}) {
        // Two threads and blocks of 2000 bytes, so the 5000 bytes of input cannot fit in one
        // block.
        ParallelSettings parallel{2, 2000};
        // Version 1 is selected through independentBlocks with formatVersion left alone; versions
        // 2 and 3 are set by number.
        parallel.independentBlocks = version == 1;
        if (version > 1) parallel.formatVersion = version;
        PieceSource source(input);
        CollectingSink sink;
        EXPECT_EQ(compressBlocks(source, settings, parallel, sink), Status::ok);
        const char* names[] = {"independentBlocks", "longRangeBlocks", "binaryDataBlocks"};
        out.push_back({names[version - 1], sink.bytes, input, Format::multiBlock, version, true});
    }
    return out;
}

// Only the status matters; the restored bytes are dropped with the sink.
Status restore(const Bytes& file) {
    PieceSource source(file);
    CollectingSink sink;
    return decompressAny(source, sink, ParallelSettings{2});
}

TEST(ConcatenationListing, EveryPairOfFormats) {
    const std::vector<Kind> all = kinds();
    // Five kinds give 25 ordered pairs, including each kind followed by itself.
    for (const Kind& first : all) {
        for (const Kind& second : all) {
            SCOPED_TRACE(std::string(first.name) + " then " + second.name);
            Bytes both = first.file;
            both.insert(both.end(), second.file.begin(), second.file.end());
            MemoryFile file(both);
            ConcatenationListing listing;
            ASSERT_EQ(listConcatenation(file, listing), Status::ok);
            // Must stop the test on a mismatch, as the loop below indexes both entries.
            ASSERT_EQ(listing.files.size(), 2u);
            EXPECT_EQ(listing.paddingBytes, 0u);
            EXPECT_EQ(listing.ignoredBytes, 0u);
            // Where the current file should start: 0 for the first, the size of the first file for
            // the second.
            std::uint64_t offset = 0;
            for (std::size_t n = 0; n < 2; ++n) {
                const Kind& kind = n == 0 ? first : second;
                const ListedFile& listed = listing.files[n];
                EXPECT_TRUE(listed.complete);
                EXPECT_EQ(listed.offset, offset);
                EXPECT_EQ(listed.listing.format, kind.format);
                EXPECT_EQ(listed.listing.version, kind.version);
                EXPECT_EQ(listed.listing.packedLength, kind.file.size());
                EXPECT_EQ(listed.listing.sourceLength, kind.input.size());
                ASSERT_FALSE(listed.listing.parts.empty());
                // Block offsets count from the start of the whole input.
                EXPECT_EQ(listed.listing.parts.front().offset,
                          offset + (kind.format == Format::singleStream ? 0 : blockFileHeaderLengthOf(kind.version)));
                EXPECT_EQ(listed.listing.parts.front().checksummed, kind.checksummed);
                offset += kind.file.size();
            }
        }
    }
}

// A concatenation cut anywhere: the listing fails where restoring fails, and lists complete
// files before the cut. A cut exactly after a file leaves a shorter concatenation.
TEST(ConcatenationListing, EveryCutAgreesWithRestoring) {
    const std::vector<Kind> all = kinds();
    Bytes joined;
    std::vector<std::uint64_t> ends;
    for (const Kind& kind : all) {
        joined.insert(joined.end(), kind.file.begin(), kind.file.end());
        // The end offset of each file within the joined bytes, used below to count the files that
        // lie before a cut.
        ends.push_back(joined.size());
    }
    // Every length up to 200 is tried, then every seventh, since each cut costs a listing and a
    // full restore. Starting at 1 leaves out the empty input.
    for (std::size_t cut = 1; cut < joined.size(); cut += cut < 200 ? 1 : 7) {
        SCOPED_TRACE(cut);
        const Bytes part(joined.begin(), joined.begin() + static_cast<std::ptrdiff_t>(cut));
        MemoryFile file(part);
        ConcatenationListing listing;
        const Status listed = listConcatenation(file, listing);
        const Status restored = restore(part);
        // Only success or failure has to agree; the two may fail with different statuses, so both
        // are printed.
        EXPECT_EQ(listed == Status::ok, restored == Status::ok) << static_cast<int>(listed) << " "
                                                                << static_cast<int>(restored);
        // A file that ends exactly at the cut counts as whole.
        std::size_t whole = 0;
        while (whole < ends.size() && ends[whole] <= cut) ++whole;
        if (listed == Status::ok) continue;
        // Requires at least one entry once a whole file lies before the cut, not one for each
        // whole file.
        ASSERT_GE(listing.files.size(), std::min<std::size_t>(whole, 1));
        // The last entry may be the file that was cut, so it is left out. Writing n + 1 < size
        // rather than n < size - 1 keeps an empty list from wrapping around.
        for (std::size_t n = 0; n + 1 < listing.files.size(); ++n) EXPECT_TRUE(listing.files[n].complete);
    }
}

// After the last file: zero padding counted, other bytes ignored after a file without checksum
// and damage after one with a checksum, as restoring has it.
TEST(ConcatenationListing, WhatFollowsTheLastFile) {
    const std::vector<Kind> all = kinds();
    for (const Kind& kind : all) {
        SCOPED_TRACE(kind.name);
        // The first byte tells the two tails apart: nine zeros are padding, "junk" is not.
        for (const Bytes& tail : {Bytes(9, 0), Bytes{'j', 'u', 'n', 'k'}}) {
            Bytes file = kind.file;
            file.insert(file.end(), tail.begin(), tail.end());
            MemoryFile source(file);
            ConcatenationListing listing;
            const Status status = listConcatenation(source, listing);
            const bool padding = tail[0] == 0;
            EXPECT_EQ(status == Status::ok, restore(file) == Status::ok);
            if (padding || !kind.checksummed) {
                ASSERT_EQ(status, Status::ok);
                EXPECT_EQ(listing.paddingBytes, padding ? tail.size() : 0u);
                EXPECT_EQ(listing.ignoredBytes, padding ? 0u : tail.size());
            } else {
                EXPECT_EQ(status, Status::damaged);
                // The damage lies behind the file, so the file itself must still be listed as
                // complete.
                ASSERT_EQ(listing.files.size(), 1u);
                EXPECT_TRUE(listing.files[0].complete);
            }
        }
    }
}

}  // namespace
}  // namespace vask
