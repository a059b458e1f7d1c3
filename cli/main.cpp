#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>

#include "CLIRunner.h"
#include "Platform/TerminalText.h"

int main(int argc, char** argv) {
    // A reader that goes away early (`| head`) must end the tool quietly: the
    // failed write is seen as EPIPE instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    duvi::cli::CLIRunner runner(std::cout, std::cerr, duvi::cli::CLIRunner::resolveExecutablePath(argc > 0 ? argv[0] : nullptr));
    auto status = runner.run(arguments);
    // Some file systems (NFS among them) report a failed write only when the
    // file is closed, so standard output is closed here and checked. The runner
    // has flushed everything; a closed descriptor (`>&-`) with nothing written
    // to it is no failure.
    const int closed = ::close(STDOUT_FILENO);
    const int closeError = errno;
    if (closed != 0 && closeError != EBADF && closeError != EINTR && status == duvi::cli::CLIExitCode::success) {
        std::cerr << duvi::TerminalText::escaped("Write error: standard output: " + std::string(std::strerror(closeError))) << '\n';
        status = duvi::cli::CLIExitCode::accessOrScanError;
    }
    return static_cast<int>(status);
}
