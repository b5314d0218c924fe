#pragma once
#include <optional>
#include <string>
#include <vector>

namespace vorda::bench {

// Runs a program found on PATH with these arguments (no shell) and gives
// what it wrote to standard output, or an error text.
std::optional<std::string> runProgram(const std::vector<std::string>& args, std::string& err);

}  // namespace vorda::bench
