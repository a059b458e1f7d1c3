#pragma once
// The table of public keys trusted to sign the release feed. The production
// key, its id and the domain label of signed texts are build settings
// (DUVI_UPDATE_PUBLIC_KEY, DUVI_UPDATE_KEY_ID, DUVI_UPDATE_DOMAIN); a build
// without a key has an empty table, and the update client then refuses to
// check at all.
#include <map>
#include <string>

namespace duvi {

namespace DuviUpdateSigningKeys {

/// Key id to raw 32-byte Ed25519 public key (bytes held in a std::string).
using KeyTable = std::map<std::string, std::string>;

/// The id of the built-in production key; empty when the build has none.
const std::string& productionKeyId();

/// A copy of the current table. Built once, thread-safely, on first use from
/// the build settings: one entry when both the key (44 characters of standard
/// Base64 for 32 bytes) and its id are set, none otherwise.
KeyTable trusted();

/// The table a verification should trust: the current `trusted` table.
KeyTable activeTrusted();

} // namespace DuviUpdateSigningKeys

/// The label that starts every signed text of the release feed.
const std::string& duviUpdateSigningDomain();

} // namespace duvi
