#pragma once
// The fixed locations of the maker's web site: the public pages and the
// signed release feed. The origin is a build setting (DUVI_PUBLIC_WEB_ORIGIN).
#include <string>

namespace duvi {

namespace KestrunePublicURLs {
const std::string& origin();
const std::string& home();    ///< origin + "/"
const std::string& duvi();    ///< origin + "/duvi/"
const std::string& install(); ///< origin + "/downloads/", the download page
const std::string& appFeed(); ///< origin + "/app/duvi-latest.json"
} // namespace KestrunePublicURLs

namespace DuviAppUpdate {
/// The release feed the update check reads: KestrunePublicURLs::appFeed().
const std::string& feedURL();
} // namespace DuviAppUpdate

} // namespace duvi
