// libFuzzer target: the command-line parser on arbitrary argument lists (the input split at
// NUL bytes). A line it accepts for a run must carry settings in range and exit code 0; an
// empty source name is legal here (opening it fails later, as for any missing file).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments{"vask"};
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            arguments.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (size != 0) arguments.push_back(current);
    std::vector<const char*> argv;
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    argv.push_back(nullptr);

    vask::CommandLine line = vask::parseCommandLine(static_cast<int>(arguments.size()), argv.data());
    if (line.action == vask::CommandLine::Action::run) {
        const vask::ModelSettings& s = line.settings;
        if (s.order < 2 || s.order > 256 || s.memoryMB < 1 || s.memoryMB > 4000) std::abort();
        if (line.exitCode != 0) std::abort();
        if (line.destination.empty()) (void)vask::makeDestinationName(line.source, line.decodeMode);
    } else if (line.action == vask::CommandLine::Action::error && line.exitCode == 0) {
        std::abort();
    }
    return 0;
}
