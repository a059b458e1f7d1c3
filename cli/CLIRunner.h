#pragma once
// Runs the one command the parser returns and turns every outcome into output
// lines and an exit status: 0 success, 2 usage/validation/protected path,
// 3 every other failure.
#include <iosfwd>
#include <string>
#include <vector>

namespace duvi::cli {

struct CLIStreams {
    std::ostream& out;
    std::ostream& err;
};

namespace CLIRunner {

inline constexpr int exitSuccess = 0;
inline constexpr int exitUsage = 2;
inline constexpr int exitFailure = 3;

/// Parses and runs the arguments that follow the program name.
int run(const std::vector<std::string>& arguments, CLIStreams streams);

} // namespace CLIRunner
} // namespace duvi::cli
