#pragma once
// The text of the exception an action throws, for comparing user sentences.
#include <exception>
#include <functional>
#include <string>

namespace duvi::test {

inline std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

} // namespace duvi::test
