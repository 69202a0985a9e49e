// Password protection with libsodium's secret box (XSalsa20-Poly1305) and a
// random per-user key.
//
// Key file: $XDG_DATA_HOME/orvalis/password.key ($HOME/.local/share when
// unset), or $ORVALIS_ROOT/data/password.key; 32 random bytes, mode 0600,
// created on first protect. A key file that another user owns, or that
// others may read or write, is not used (nothing is protected or unprotected
// with it).
//
// Stored form: "orvpw1:" + base64(24-byte nonce + box). A value without the
// prefix is plain text; a value with it that does not open reads as missing.
#pragma once

#include "orvalis/config/password_protection.h"

#include <string>

namespace orvalis {

inline constexpr const char* kPasswordPrefix = "orvpw1:";

// The key file path of the table above.
std::string passwordKeyPathFromEnvironment();

class SodiumPasswordProtection final : public PasswordProtection {
public:
    explicit SodiumPasswordProtection(std::string keyPath = passwordKeyPathFromEnvironment());

    std::optional<std::string> protect(std::string_view plain) override;
    bool isProtected(std::string_view stored) const override;
    std::optional<std::string> unprotect(std::string_view stored) override;

    const std::string& keyPath() const { return m_keyPath; }

private:
    std::string m_keyPath;
};

} // namespace orvalis
