// The line-prefix transform both ways. Each walks the input once, and keeps of the line before
// only where it starts and how long it is, in the buffer being read (encoding) or written
// (decoding): no copy of a line, no allocation past the output's own.
#include "filter/line_prefix_filter.h"

#include <algorithm>
#include <cstring>

namespace vask {

namespace {

constexpr std::uint8_t newline = 0x0A;

// Where the line starting at `from` ends: after its newline, or at the end of the bytes.
std::size_t lineEnd(const std::uint8_t* bytes, std::size_t from, std::size_t size) {
    const void* found = std::memchr(bytes + from, newline, size - from);
    return found == nullptr ? size : static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - bytes) + 1;
}

// A line's bytes without its newline.
std::size_t contentLength(const std::uint8_t* bytes, std::size_t start, std::size_t end) {
    return end > start && bytes[end - 1] == newline ? end - start - 1 : end - start;
}

}  // namespace

bool encodeLinePrefix(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output, std::size_t limit) {
    output.clear();
    // Room for the common case at once; a run of short unshared lines grows it a few times.
    output.reserve(std::min(limit, input.size() + input.size() / 16 + 16));
    const std::uint8_t* bytes = input.data();
    const std::size_t size = input.size();
    std::size_t previousStart = 0;
    std::size_t previousLength = 0;  // the line before, without its newline
    for (std::size_t start = 0; start < size;) {
        const std::size_t end = lineEnd(bytes, start, size);
        const std::size_t length = contentLength(bytes, start, end);
        const std::size_t most = std::min({length, previousLength, maxLinePrefix});
        std::size_t shared = 0;
        while (shared < most && bytes[start + shared] == bytes[previousStart + shared]) ++shared;
        const std::size_t rest = end - start - shared;
        if (output.size() + 1 + rest > limit) return false;
        output.push_back(static_cast<std::uint8_t>(shared));
        output.insert(output.end(), bytes + start + shared, bytes + end);
        previousStart = start;
        previousLength = length;
        start = end;
    }
    return true;
}

bool decodeLinePrefix(std::span<const std::uint8_t> input, std::size_t expectedLength,
                      std::vector<std::uint8_t>& output) {
    output.resize(expectedLength);
    if (expectedLength == 0) return input.empty();
    std::uint8_t* out = output.data();
    const std::uint8_t* in = input.data();
    const std::size_t size = input.size();
    std::size_t written = 0;
    std::size_t previousStart = 0;
    std::size_t previousLength = 0;
    for (std::size_t at = 0; at < size;) {
        const std::size_t shared = in[at++];
        if (shared > previousLength || shared > expectedLength - written) return false;
        // The line before lies wholly before this one, so the two never overlap.
        std::memcpy(out + written, out + previousStart, shared);
        const std::size_t restEnd = lineEnd(in, at, size);
        const std::size_t rest = restEnd - at;
        if (rest > expectedLength - written - shared) return false;
        if (shared + rest == 0) return false;  // an empty last line: no encoder writes one
        std::memcpy(out + written + shared, in + at, rest);
        previousStart = written;
        previousLength = contentLength(out, written, written + shared + rest);
        written += shared + rest;
        at = restEnd;
    }
    return written == expectedLength;
}

}  // namespace vask
