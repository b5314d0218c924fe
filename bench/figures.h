#pragma once
// What both benchmarks take their figures with and print them in.
#include <chrono>
#include <string>
#include <vector>

namespace vorda::bench {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point a, Clock::time_point b);

double median(std::vector<double> v);

// v with that many decimals.
std::string fixed(double v, int decimals);

// Rows of cells in columns as wide as their widest cell, the first row the
// heading, underlined.
void printTable(const std::vector<std::vector<std::string>>& rows);

}  // namespace vorda::bench
