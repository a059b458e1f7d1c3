/*
 * Builds each address once, on first call, by appending a fixed path to one shared origin, and
 * returns references to those stored strings.
 */
#include "Updater/KestrunePublicURLs.h"

#ifndef DUVI_PUBLIC_WEB_ORIGIN
#define DUVI_PUBLIC_WEB_ORIGIN "https://www.kestrune.com"
#endif

namespace duvi {

const std::string& KestrunePublicURLs::origin() {
    static const std::string value = [] {
        // Trailing slashes go because the paths appended below start with one: an origin ending in
        // "/" would otherwise give "//duvi/".
        std::string text = DUVI_PUBLIC_WEB_ORIGIN;
        while (!text.empty() && text.back() == '/') text.pop_back();
        return text;
    }();
    return value;
}

const std::string& KestrunePublicURLs::home() {
    static const std::string value = origin() + "/";
    return value;
}

const std::string& KestrunePublicURLs::duvi() {
    static const std::string value = origin() + "/duvi/";
    return value;
}

const std::string& KestrunePublicURLs::install() {
    static const std::string value = origin() + "/downloads/";
    return value;
}

const std::string& KestrunePublicURLs::appFeed() {
    static const std::string value = origin() + "/app/duvi-latest.json";
    return value;
}

// Hands back the very string appFeed() holds, not a second copy.
const std::string& DuviAppUpdate::feedURL() { return KestrunePublicURLs::appFeed(); }

} // namespace duvi
