// The length past which a compression context leaves the single-stream format: the format's
// 32-bit reach. A context fails past it, or, with VASK_C_BLOCKS_PAST_LIMIT, writes the
// multi-block format. Tests lower it to reach that switch without 4 GiB of data; nothing else
// has reason to, so it is a call of the engine's internals and no key of the C interface.
#pragma once

#include <cstdint>

#include "vask/vask.h"

namespace vask::api {

void setSingleStreamLimit(vask_cctx* cctx, std::uint64_t limit);

}  // namespace vask::api
