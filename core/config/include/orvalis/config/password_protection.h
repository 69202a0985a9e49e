// Protection of the stored password: the settings store never holds the
// password as plain text. The programs use KeyringPasswordProtection of
// platform/ (the desktop's keyring, else the sodium key file); tests may
// inject their own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvalis {

class PasswordProtection {
public:
    virtual ~PasswordProtection() = default;

    // The stored form of plain: printable text that starts with a version
    // prefix. nullopt when it cannot be protected (no usable key); callers
    // then store nothing rather than the plain text.
    virtual std::optional<std::string> protect(std::string_view plain) = 0;

    // Whether stored carries this protection's version prefix. A value
    // without it is a plain-text password and reads as it stands.
    virtual bool isProtected(std::string_view stored) const = 0;

    // The plain password of a protected value; nullopt when it cannot be
    // unprotected (another user's key, damage, unknown version).
    virtual std::optional<std::string> unprotect(std::string_view stored) = 0;

    // The password is no longer remembered: drop any copy kept outside the
    // stored value (a keyring entry). Nothing to do by default.
    virtual void forget() { }
};

} // namespace orvalis
