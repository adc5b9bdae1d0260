// libFuzzer target: compress into long-range blocks and back, the data stretched with copies of
// itself. The promises checked are in fuzz_properties.h.
#include <cstdlib>

#include "fuzz_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!vask::fuzzing::longRangeRoundTripHolds(data, size)) std::abort();
    return 0;
}
