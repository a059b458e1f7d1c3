#pragma once
// The two ends of a piece of work run in a forked child: the child runs it and
// writes its text (or the text of what it threw) to a pipe, the parent reads
// that text back.
#include <unistd.h>

#include <exception>
#include <functional>
#include <string>

namespace duvi::test {

/// In the child: runs `work` and writes its text, or what it threw, to `fd`.
inline void sendWorkText(int fd, const std::function<std::string()>& work) {
    std::string text;
    try {
        text = work();
    } catch (const std::exception& error) {
        text = error.what();
    } catch (...) {
        text = "unknown exception";
    }
    for (std::size_t sent = 0; sent < text.size();) {
        const ssize_t n = ::write(fd, text.data() + sent, text.size() - sent);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
}

/// In the parent: everything the child wrote to the pipe's read end `fd`,
/// which is closed afterwards.
inline std::string receiveWorkText(int fd) {
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return output;
}

} // namespace duvi::test
