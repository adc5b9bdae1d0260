// vask --list: what a compressed file holds, read from its headers alone (like xz -l): the
// format, the settings, the blocks and their sizes, and which parts carry a checksum.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vask/vask.hpp"

namespace vask {

// The listing of one compressed file as the program prints it.
std::string formatListing(std::string_view name, const FileListing& listing);
// Every compressed file of a concatenation with its own lines, then their total; a file whose
// listing failed as far as it could be read.
std::string formatConcatenation(std::string_view name, const ConcatenationListing& listing);

// Lists each file on standard output, a failing file's message on standard error: 0 when all
// were listed, 1 otherwise.
int listFiles(const std::vector<std::string>& names);

// The names after "--list" (and an optional "--") in the program's arguments.
std::vector<std::string> listedNames(int argc, const char* const* argv);

}  // namespace vask
