// What may follow a compressed file, and where each edge case falls: after a body come a whole
// trailer, the next file, zero padding or the end. Anything else is damage after a file that
// carries a checksum (a trailer out of its place shows one), and is ignored, with a warning,
// after a file of the format's bytes alone, unless it is a whole marker (a trailer cut short)
// or nearly one (a damaged marker). No case restores wrong bytes with success.
#include <gtest/gtest.h>

#include <string>

#include "test_data.h"
#include "test_streams.h"

namespace vask {
namespace {

using testdata::Bytes;
using testdata::settingsFor;
using teststreams::CollectingSink;
using teststreams::PieceSource;

constexpr std::size_t trailerLength = 14;

struct Outcome {
    Status status = Status::ok;
    bool ignored = false;      // the warning: bytes after the data were ignored
    bool checksummed = false;  // every file restored was checked against a checksum
    Bytes restored;
};

class EndWatcher final : public Observer {
public:
    void finished(const PartEnd& end) override {
        ignored = end.trailingBytesIgnored;
        allChecksummed = allChecksummed && end.checksummed;
    }
    bool ignored = false;
    bool allChecksummed = true;
};

Outcome restore(const Bytes& file) {
    // Small pieces, so the bytes after a body arrive in more than one read.
    PieceSource source(file, 5);
    CollectingSink sink;
    EndWatcher watcher;
    Outcome outcome;
    outcome.status = decompressAny(source, sink, ParallelSettings{2}, &watcher);
    outcome.ignored = watcher.ignored;
    outcome.checksummed = watcher.allChecksummed;
    outcome.restored = sink.bytes;
    return outcome;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct Files {
    Bytes input = testdata::textLike(3000, 5);
    Bytes checked, plain, body, trailer;
    Files() {
        EXPECT_EQ(compressBuffer(input, settingsFor(6, 1, true, false), checked), Status::ok);
        EXPECT_EQ(compressBuffer(input, settingsFor(6, 1, true, false), plain, nullptr, Checksum::none), Status::ok);
        body = plain;
        trailer = Bytes(checked.end() - trailerLength, checked.end());
    }
};

TEST(TrailerEdges, TrailerShiftedCutRepeatedOrDamaged) {
    const Files f;
    ASSERT_EQ(f.checked, f.body + f.trailer);
    Bytes digestFlipped = f.checked;
    digestFlipped.at(f.checked.size() - 1) ^= 1;
    Bytes markerFlipped = f.checked;
    markerFlipped.at(f.body.size() + 2) ^= 0x10;
    const struct {
        const char* name;
        Bytes file;
        Status expected;
        bool ignored;
    } cases[] = {
        {"whole", f.checked, Status::ok, false},
        {"designBytesAlone", f.plain, Status::ok, false},
        {"shiftedByAZero", f.body + Bytes{0} + f.trailer, Status::damaged, false},
        {"shiftedByAnX", f.body + text("x") + f.trailer, Status::damaged, false},
        {"shiftedByAV", f.body + text("V") + f.trailer, Status::damaged, false},
        {"shiftedByTwo", f.body + text("\xFF\x01") + f.trailer, Status::damaged, false},
        {"shiftedFarBehindJunk", f.body + testdata::randomBytes(3000, 9) + f.trailer, Status::damaged, false},
        {"repeated", f.checked + f.trailer, Status::damaged, false},
        {"repeatedAfterPadding", f.checked + Bytes(7, 0) + f.trailer, Status::damaged, false},
        {"digestFlipped", digestFlipped, Status::damaged, false},
        {"markerFlipped", markerFlipped, Status::damaged, false},
        {"wholeMarkerNoDigest", f.body + Bytes(f.trailer.begin(), f.trailer.begin() + 6), Status::damaged, false},
        {"bodyCutIntoTheTrailer", Bytes(f.body.begin(), f.body.end() - 1) + f.trailer, Status::damaged, false},
        {"paddingAfterTheTrailer", f.checked + Bytes(100, 0), Status::ok, false},
        {"junkAfterDesignBytes", f.plain + text("not a trailer at all, nor a header"), Status::ok, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = restore(c.file);
        EXPECT_EQ(outcome.status, c.expected);
        if (outcome.status == Status::ok) {
            EXPECT_EQ(outcome.restored, f.input);
            EXPECT_EQ(outcome.ignored, c.ignored);
        }
    }
}

// Cut inside its trailer, a file is the format's bytes followed by part of a trailer: fewer
// bytes than the marker are ignored (the data is whole and was checked by the coder's rules),
// the whole marker without its whole digest is a trailer cut short.
TEST(TrailerEdges, EveryCutOfTheTrailer) {
    const Files f;
    for (std::size_t kept = 0; kept < trailerLength; ++kept) {
        SCOPED_TRACE(kept);
        const Outcome outcome = restore(f.body + Bytes(f.trailer.begin(), f.trailer.begin() + kept));
        if (kept < 6) {
            EXPECT_EQ(outcome.status, Status::ok);
            EXPECT_EQ(outcome.restored, f.input);
            EXPECT_EQ(outcome.ignored, kept != 0);
            EXPECT_FALSE(outcome.checksummed);
        } else {
            EXPECT_EQ(outcome.status, Status::damaged);
        }
    }
}

// Each single byte after each kind of file: zero is padding; any other is ignored with the
// warning after the format's bytes alone, and damage after a file that carries a checksum.
TEST(TrailerEdges, EverySingleByteAfterEachKindOfFile) {
    const Files f;
    ParallelSettings independent{2, 1000};
    independent.independentBlocks = true;
    ParallelSettings longRange{2, 1000};
    Bytes v1, v2;
    for (auto [parallel, out] : {std::pair{&independent, &v1}, std::pair{&longRange, &v2}}) {
        PieceSource source(f.input);
        CollectingSink sink;
        ASSERT_EQ(compressBlocks(source, settingsFor(6, 1, true, false), *parallel, sink), Status::ok);
        *out = sink.bytes;
    }
    const struct {
        const char* name;
        const Bytes* file;
        bool checksummed;
    } kinds[] = {{"designBytesAlone", &f.plain, false}, {"withTrailer", &f.checked, true},
                 {"independentBlocks", &v1, true}, {"longRangeBlocks", &v2, true}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        for (int value = 0; value < 256; ++value) {
            SCOPED_TRACE(value);
            const Outcome outcome = restore(*kind.file + Bytes{static_cast<std::uint8_t>(value)});
            if (value == 0 || !kind.checksummed) {
                ASSERT_EQ(outcome.status, Status::ok);
                EXPECT_EQ(outcome.restored, f.input);
                EXPECT_EQ(outcome.ignored, value != 0);
                EXPECT_EQ(outcome.checksummed, kind.checksummed);
            } else {
                EXPECT_EQ(outcome.status, Status::damaged);
            }
        }
    }
}

}  // namespace
}  // namespace vask
