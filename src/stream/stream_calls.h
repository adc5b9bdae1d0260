// The single-stream compress calls: a whole file in the single-stream format, from a source
// or a buffer. Kept apart from blocks/library_calls.h so that the single-stream code declares
// its own calls without reaching up into the multi-block layer.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "vask/vask_types.hpp"

namespace vask {

// Compresses exactly `length` bytes of `input` into a complete compressed file on `output`.
// Fewer bytes than `length` give Status::sourceChanged; bytes after them are not read.
Status compressStream(ByteSource& input, std::uint64_t length, const ModelSettings& settings, ByteSink& output,
                      Statistics* statistics = nullptr, Observer* observer = nullptr,
                      Checksum checksum = Checksum::xxh64);

// Whole-buffer form of compressStream; on failure `output` is left empty.
Status compressBuffer(std::span<const std::uint8_t> input, const ModelSettings& settings,
                      std::vector<std::uint8_t>& output, Statistics* statistics = nullptr,
                      Checksum checksum = Checksum::xxh64);

}  // namespace vask
