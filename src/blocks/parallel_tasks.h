// A few tasks of one step run at once, for work on the calling thread that would otherwise hold
// up the worker pool (a version 3 block's match pass). Threads are started for the call and
// joined before it returns: the step runs once a block, so their start costs little beside the
// work, and nothing outlives the call. Which thread runs which task never shows in the result.
#pragma once

#include <cstddef>
#include <functional>

namespace vask {

// Runs task(0) .. task(count - 1), each once, on up to `threads` threads, the calling one among
// them; fewer when the system refuses more. Returns when all are done; an exception a task threw
// is thrown again then (the first one, if several threw).
void runTasks(unsigned threads, std::size_t count, const std::function<void(std::size_t)>& task);

}  // namespace vask
