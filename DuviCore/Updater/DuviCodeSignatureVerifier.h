#pragma once
// The code-signature check of an update bundle, behind an interface: Linux has
// no system signature tool, so the default answers "unavailable" and the trust
// rests on the signed feed and the archive's SHA-256. An unavailable check is
// never reported as a verified one.
#include <optional>
#include <string>

namespace duvi {

struct CodeSignatureCheck {
    enum class Outcome { verified, failed, unavailable };
    Outcome outcome = Outcome::unavailable;
    std::string message; ///< why it failed; may be empty

    static CodeSignatureCheck verified() { return {Outcome::verified, {}}; }
    static CodeSignatureCheck failed(std::string message) { return {Outcome::failed, std::move(message)}; }
    static CodeSignatureCheck unavailable() { return {Outcome::unavailable, {}}; }
};

class DuviCodeSignatureVerifier {
public:
    virtual ~DuviCodeSignatureVerifier() = default;
    /// Checks the bundle's signature, against the team when one is given.
    virtual CodeSignatureCheck verify(const std::string& bundlePath,
                                      const std::optional<std::string>& expectedTeamIdentifier) const = 0;
};

/// The platform default: no signature tool, every answer is `unavailable`.
class UnavailableCodeSignatureVerifier final : public DuviCodeSignatureVerifier {
public:
    CodeSignatureCheck verify(const std::string&, const std::optional<std::string>&) const override {
        return CodeSignatureCheck::unavailable();
    }
};

} // namespace duvi
