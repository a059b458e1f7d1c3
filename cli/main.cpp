#include <csignal>
#include <iostream>

#include "CLIRunner.h"

int main(int argc, char** argv) {
    // A reader that goes away early (`| head`) must end the tool quietly.
    std::signal(SIGPIPE, SIG_IGN);
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    duvi::cli::CLIRunner runner(std::cout, std::cerr, duvi::cli::CLIRunner::resolveExecutablePath(argc > 0 ? argv[0] : nullptr));
    return static_cast<int>(runner.run(arguments));
}
