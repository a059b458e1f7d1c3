#include <csignal>
#include <iostream>

#include "CLIRunner.h"

int main(int argc, char** argv) {
    // A reader that goes away early (`| head`) must end the tool quietly.
    std::signal(SIGPIPE, SIG_IGN);
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const int status = duvi::cli::CLIRunner::run(arguments, {std::cout, std::cerr});
    std::cout.flush();
    return status;
}
