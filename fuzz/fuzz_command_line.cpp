// libFuzzer target: the command-line parser on arbitrary argument lists. The promises checked are
// in fuzz_properties.h.
#include <cstdlib>

#include "fuzz_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!vask::fuzzing::commandLineHolds(data, size)) std::abort();
    return 0;
}
