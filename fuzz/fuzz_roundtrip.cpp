// libFuzzer target: compress then decompress arbitrary bytes under settings the input chooses. The
// promises checked are in fuzz_properties.h.
#include <cstdlib>

#include "fuzz_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!vask::fuzzing::roundTripHolds(data, size)) std::abort();
    return 0;
}
