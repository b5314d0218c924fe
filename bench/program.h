#pragma once
#include <fmt/format.h>

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace vorda::bench {

// Runs a program found on PATH with these arguments (no shell) and gives
// what it wrote to standard output, or an error text.
std::optional<std::string> runProgram(const std::vector<std::string>& args, std::string& err);

// runProgram() of a program that prints one JSON record, decoded.
template <class T>
std::optional<T> runJSON(const std::vector<std::string>& args, std::string& err) {
  std::optional<std::string> out = runProgram(args, err);
  if (!out) return std::nullopt;
  try {
    T v;
    json::decode(*out, v);
    return v;
  } catch (const std::exception& e) {
    err = fmt::format("unreadable output: {}", e.what());
    return std::nullopt;
  }
}

}  // namespace vorda::bench
