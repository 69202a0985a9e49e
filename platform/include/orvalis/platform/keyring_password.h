// The account password in the desktop's keyring (the Secret Service over the
// session D-Bus, through libsecret) when one is reachable, else protected
// with the sodium key file in the settings value.
//
// When the keyring takes the password, the settings value holds the marker
// kKeyringMarker: never the password. The keyring is written first and the
// settings value replaced afterwards by the settings layer, so a failed
// keyring write leaves the sodium form; a value reads back from whichever of
// the two holds it, so the next save moves it either way.
#pragma once

#include "orvalis/config/password_protection.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis {

inline constexpr const char* kKeyringMarker = "orvkr1:keyring";

// Where secrets are kept, one per scope (a settings root of one user).
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // Whether a store is reachable and ready now (no prompt needed); quick,
    // and false rather than waiting when nobody answers.
    virtual bool available() = 0;
    virtual bool store(std::string_view scope, std::string_view secret) = 0;
    // nullopt when the store is unreachable or holds nothing for scope.
    virtual std::optional<std::string> lookup(std::string_view scope) = 0;
    virtual bool clear(std::string_view scope) = 0;
};

// The session bus of this login: $DBUS_SESSION_BUS_ADDRESS, else
// unix:path=$XDG_RUNTIME_DIR/bus when that socket exists, else empty.
std::string sessionBusAddressFromEnvironment();

// The Secret Service on the bus at busAddress (empty: none). Every wait on
// the bus while finding out whether a keyring is there is bounded by timeout.
// The secrets themselves go through libsecret over the process's session
// bus: busAddress is that bus (the default) or none.
std::unique_ptr<SecretStore> makeSecretServiceStore(std::string busAddress = sessionBusAddressFromEnvironment(),
                                                    std::chrono::milliseconds timeout = std::chrono::milliseconds(1500));

class KeyringPasswordProtection final : public PasswordProtection {
public:
    KeyringPasswordProtection(std::unique_ptr<SecretStore> store, std::unique_ptr<PasswordProtection> fallback,
                              std::string scope);
    // The programs' protection: the session's keyring, else the key file of
    // passwordKeyPathFromEnvironment(); the scope is that key file's folder.
    KeyringPasswordProtection();

    std::optional<std::string> protect(std::string_view plain) override;
    bool isProtected(std::string_view stored) const override;
    std::optional<std::string> unprotect(std::string_view stored) override;
    void forget() override;

private:
    std::unique_ptr<SecretStore> m_store;
    std::unique_ptr<PasswordProtection> m_fallback;
    std::string m_scope;
};

} // namespace orvalis
