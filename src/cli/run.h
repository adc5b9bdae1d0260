// The vask program's run: one source file into one destination file, with the console output
// and exit codes of the command-line tool.
#pragma once

#include <string>

namespace vask {

// Runs the program for the given arguments (argv[0] is the program's name) and returns the
// process exit code: 0 after a completed run or help, 2 for a usage error, 1 for any other failure.
int runProgram(int argc, const char* const* argv, const std::string& banner);

}  // namespace vask
