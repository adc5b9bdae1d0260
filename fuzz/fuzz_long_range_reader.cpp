// libFuzzer target: arbitrary frames after a long-range (version 2) multi-block header, through the
// real reader: match lists, distances, literals and checksums as a damaged file may hold them. The promises checked are in fuzz_properties.h.
#include <cstdlib>

#include "fuzz_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!vask::fuzzing::longRangeReaderHolds(data, size)) std::abort();
    return 0;
}
