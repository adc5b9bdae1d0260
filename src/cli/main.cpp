// Entry point of the vask command-line compressor.
#include <clocale>
#include <csignal>

#include "cli/command_line.h"
#include "cli/run.h"

int main(int argc, char** argv) {
    // A write into a closed pipe or past the file-size limit must be a write error, so that the
    // run can remove its temporary file and keep an existing destination, not a silent kill.
    // (When the reader of standard output goes, the run then ends by SIGPIPE after all.)
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // Only the character set: it decides how the status marker is shown on a terminal.
    std::setlocale(LC_CTYPE, "");
    return vask::runProgram(argc, argv, vask::makeBanner(VASK_VERSION, VASK_BUILD_STAMP));
}
