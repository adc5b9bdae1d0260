// Entry point of the vask command-line compressor.
#include <clocale>
#include <csignal>

#include "cli/command_line.h"
#include "cli/run.h"

int main(int argc, char** argv) {
    // A closed pipe on either side must end in an error message and a removed destination,
    // not in a silent kill.
    std::signal(SIGPIPE, SIG_IGN);
    // Only the character set: it decides how the status marker is shown on a terminal.
    std::setlocale(LC_CTYPE, "");
    return vask::runProgram(argc, argv, vask::makeBanner(VASK_VERSION, VASK_BUILD_STAMP));
}
