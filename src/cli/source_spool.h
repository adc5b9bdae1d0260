// A source that cannot tell its length up front (standard input, a pipe, a file under /proc
// that reports size 0), read to its end before compression starts, because the header records
// the length and must come first. The first MiB stays in memory; beyond that the bytes go to
// an unlinked temporary file under $TMPDIR, so a large input costs disk space, not memory, and
// nothing is left behind however the run ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/file_streams.h"
#include "vask/vask.hpp"

namespace vask {

class SourceSpool {
public:
    static constexpr std::size_t defaultMemoryLimit = std::size_t{1} << 20;

    enum class Result {
        ok,
        tooLarge,    // more than maxLength bytes arrived; reading stopped there
        readError,   // the input failed; error() tells why
        spoolError,  // the temporary file could not be made or written; error() tells why
    };

    explicit SourceSpool(std::uint64_t maxLength = maxSourceLength, std::size_t memoryLimit = defaultMemoryLimit)
        : maxLength_(maxLength), memoryLimit_(memoryLimit) {}

    // Reads `input` to its end.
    Result fill(ByteSource& input);

    std::uint64_t length() const { return length_; }
    // The spooled bytes from the first on; valid after a successful fill, until the spool goes.
    ByteSource& bytes();
    // errno of the failure that fill reported.
    int error() const { return error_; }
    // The folder the temporary file goes to (for messages).
    static std::string temporaryFolder();
    bool usesFile() const { return file_.valid(); }

private:
    bool spillToFile();
    bool append(const std::uint8_t* data, std::size_t length);

    std::uint64_t maxLength_;
    std::size_t memoryLimit_;
    std::uint64_t length_ = 0;
    std::vector<std::uint8_t> memory_;
    Descriptor file_;
    std::unique_ptr<ByteSource> reader_;
    int error_ = 0;
};

}  // namespace vask
