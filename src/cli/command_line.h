// Reading the command line: options, file names, the usage text, the banner and the default
// destination name. Pure functions, so the tests and the fuzz target can call them directly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vask/vask.h"

namespace vask {

extern const char* const usageText;

// The name that stands for standard input as a source and standard output as a destination.
inline constexpr std::string_view standardStreamName = "-";

struct CommandLine {
    ModelSettings settings;
    // /t# or /b# writes the multi-block format; /t# also limits the threads that decompress.
    bool multiBlock = false;
    ParallelSettings parallel;
    bool verbose = true;
    bool decodeMode = false;
    bool testMode = false;            // decode without writing anything (implies decodeMode)
    Checksum checksum = Checksum::xxh64;  // --no-checksum: the single-stream format's bytes alone
    std::string source, destination;  // empty destination = derive
    enum class Action { run, usage, help, version, error } action = Action::usage;
    std::string message;  // what to print after the banner (usage text or error message)
    int exitCode = 2;
};

// The decimal number at the start of text: leading white space and one sign allowed, stops at
// the first non-digit, no digits give 0. Values beyond 32 bits saturate to the nearest 32-bit
// limit, which every option range rejects.
std::int32_t readOptionNumber(std::string_view text);

// The value of --memlimit=: MiB, or a number with a suffix K, M or G (also KB, KiB, Ki, k and
// the like, all powers of 1024), a percentage of the physical memory ("70%"), "max" for no
// limit, or 0 for the default. False if it is none of these.
bool readMemoryLimit(std::string_view text, std::uint64_t& limit);

// The cores this process may run on: the largest thread count /t accepts.
unsigned availableCores();

// argv[0] is the program name.
CommandLine parseCommandLine(int argc, const char* const* argv);

// The source's name with its extension replaced by ".vsk" (compressing) or ".unp"
// (decompressing), without its directory or drive part.
std::string makeDestinationName(std::string_view source, bool decodeMode);

// Two lines: the program's name, then the revision and the build stamp in square brackets.
std::string makeBanner(std::string_view version, std::string_view buildStamp);

}  // namespace vask
