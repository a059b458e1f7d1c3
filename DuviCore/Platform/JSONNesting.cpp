/*
 * Guards recursive code by counting open brackets in one flat pass over the raw text.
 */
#include "Platform/JSONNesting.h"

namespace duvi::JSONNesting {

bool deeperThan(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // Skips whatever follows a backslash, so the second quote in "a\"[" does not end the
            // string.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            if (++depth > limit) return true;
            break;
        case ']':
        case '}':
            // Stray closers cannot push the count negative and hide later nesting.
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return false;
}

std::string tooDeepReason() {
    return "its arrays and objects nest more than " + std::to_string(storeLimit) + " levels deep";
}

} // namespace duvi::JSONNesting
