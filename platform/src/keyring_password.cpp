/*
 * Keeps a password in the desktop's Secret Service keyring when one is usable, and hands it to a
 * fallback protection otherwise. Protecting through the keyring returns only a marker for the
 * caller to save; unprotecting sees that marker and looks the secret up by scope. The store works
 * in two stages: a probe over its own private D-Bus connection, with a time limit on each step,
 * and only after that succeeds libsecret, which does the storing, lookup and clearing. Failures on
 * the way come back as false, null or an empty optional, and their GLib messages are dropped.
 */
#include "orvalis/platform/keyring_password.h"

#include "orvalis/platform/sodium_password.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace orvalis {

namespace {

constexpr const char* kSecretsName = "org.freedesktop.secrets";
constexpr const char* kSecretsPath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";
constexpr const char* kLabel = "Orvalis fax account password";

const SecretSchema* passwordSchema()
{
    // Static because callers keep using the pointer after the return. The nullptr entry ends the
    // attribute list. The schema name takes part in matching, so changing it or "scope" would
    // leave passwords already stored unfindable.
    static const SecretSchema schema = {
        "org.orvalis.Password",
        SECRET_SCHEMA_NONE,
        {{"scope", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &schema;
}

template <typename T>
struct GFree {
    // Drops one reference, so a GRef must be given a reference it owns, not a borrowed one.
    void operator()(T* p) const
    {
        if (p)
            g_object_unref(p);
    }
};
template <typename T>
using GRef = std::unique_ptr<T, GFree<T>>;

// Gives each GLib call an error slot that starts null, as GLib requires, and frees whatever was
// put there on every return path.
struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() { g_clear_error(&error); }
};

// Opens a private connection to the bus, giving up after timeout: a bus
// that accepts but never answers does not hold a program at its start.
GDBusConnection* connectWithin(const std::string& address, std::chrono::milliseconds timeout)
{
    // Lives on this stack frame while the callback writes to it, so the function must not return
    // before done is set.
    struct Pending {
        GDBusConnection* connection = nullptr;
        bool done = false;
    } pending;
    // A context of its own keeps the loop below from running unrelated sources of the program. It
    // has to be pushed before the connection is started, because GIO delivers the callback to the
    // context that is the thread's default at that moment.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GCancellable* cancellable = g_cancellable_new();
    g_dbus_connection_new_for_address(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable,
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto* p = static_cast<Pending*>(data);
            // Finishing yields null on failure or cancellation; done is set either way, so the
            // waiting loop ends.
            p->connection = g_dbus_connection_new_for_address_finish(result, nullptr);
            p->done = true;
        },
        &pending);
    GSource* timer = g_timeout_source_new(static_cast<guint>(timeout.count()));
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
            // The timer does not end the wait itself. It cancels the attempt, and the callback
            // then arrives with a failure.
            g_cancellable_cancel(static_cast<GCancellable*>(data));
            return G_SOURCE_REMOVE;
        },
        cancellable, nullptr);
    g_source_attach(timer, context);
    while (!pending.done)
        g_main_context_iteration(context, TRUE);
    // On a quick connection the timer is still pending. It holds a bare pointer to cancellable, so
    // it goes first.
    g_source_destroy(timer);
    g_source_unref(timer);
    g_object_unref(cancellable);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return pending.connection;
}

// Sends one call to the keyring service and returns the reply, owned by the caller, or null on an
// error, a timeout or a reply of another type than replyType. A floating arguments value is
// consumed by the call. Without auto-start, a probe does not launch a keyring that is not running.
GVariant* callWithin(GDBusConnection* connection, const char* path, const char* interface, const char* method,
                     GVariant* arguments, const char* replyType, std::chrono::milliseconds timeout)
{
    ErrorHolder error;
    return g_dbus_connection_call_sync(connection, kSecretsName, path, interface, method, arguments,
                                       G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                       static_cast<int>(timeout.count()), nullptr, &error.error);
}

// Holds two links: m_connection for probing and m_service for the secrets themselves. m_service is
// filled only at the end of a successful probe, and store, lookup and clear pass through ready()
// before touching it.
class SecretServiceStore final : public SecretStore {
public:
    SecretServiceStore(std::string address, std::chrono::milliseconds timeout)
        : m_address(std::move(address)), m_timeout(timeout) { }

    // Asks the keyring again on each call, since it can be locked or quit while the program runs.
    // Connecting and the two calls each get the full timeout, so with 500 ms a probe can take
    // about 1.5 s before libsecret is asked.
    bool available() override
    {
        if (m_address.empty())
            return false;
        // A closed connection never recovers; keeping it would make each later probe fail even
        // after the bus is back.
        if (m_connection && g_dbus_connection_is_closed(m_connection.get()))
            reset();
        if (!m_connection)
            m_connection.reset(connectWithin(m_address, m_timeout));
        if (!m_connection)
            return false;
        // A keyring runs and its default collection exists and is open:
        // nothing it is asked for would prompt the user.
        GVariant* alias = callWithin(m_connection.get(), kSecretsPath, kServiceInterface, "ReadAlias",
                                     g_variant_new("(s)", "default"), "(o)", m_timeout);
        if (!alias)
            return false;
        // "&o" borrows the string from alias, so it is copied before alias is released.
        const char* path = nullptr;
        g_variant_get(alias, "(&o)", &path);
        std::string collection = path;
        g_variant_unref(alias);
        // The service answers "/" when no collection carries the alias.
        if (collection == "/")
            return false;
        GVariant* locked =
            callWithin(m_connection.get(), collection.c_str(), "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", kCollectionInterface, "Locked"), "(v)", m_timeout);
        if (!locked)
            return false;
        GVariant* value = nullptr;
        g_variant_get(locked, "(v)", &value);
        // A property that is not a boolean counts as locked.
        bool open = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && !g_variant_get_boolean(value);
        g_variant_unref(value);
        g_variant_unref(locked);
        return open && service();
    }

    bool store(std::string_view scope, std::string_view secret) override
    {
        if (!ready())
            return false;
        std::string text(scope);
        GHashTable* attributes = attributesFor(text);
        // Length -1 means up to the first NUL byte, so "ab\0cd" would be kept as "ab". The
        // read-back in protect() notices such a difference.
        SecretValue* value = secret_value_new(std::string(secret).c_str(), -1, "text/plain");
        ErrorHolder error;
        gboolean ok = secret_service_store_sync(m_service.get(), passwordSchema(), attributes,
                                                SECRET_COLLECTION_DEFAULT, kLabel, value, nullptr, &error.error);
        secret_value_unref(value);
        g_hash_table_unref(attributes);
        return ok;
    }

    std::optional<std::string> lookup(std::string_view scope) override
    {
        if (!ready())
            return std::nullopt;
        std::string text(scope);
        GHashTable* attributes = attributesFor(text);
        ErrorHolder error;
        SecretValue* value =
            secret_service_lookup_sync(m_service.get(), passwordSchema(), attributes, nullptr, &error.error);
        g_hash_table_unref(attributes);
        // Null covers both an error and no matching entry; callers cannot tell them apart.
        if (!value)
            return std::nullopt;
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        std::optional<std::string> plain = std::string(bytes, length);
        secret_value_unref(value);
        return plain;
    }

    bool clear(std::string_view scope) override
    {
        if (!ready())
            return false;
        std::string text(scope);
        GHashTable* attributes = attributesFor(text);
        ErrorHolder error;
        secret_service_clear_sync(m_service.get(), passwordSchema(), attributes, nullptr, &error.error);
        g_hash_table_unref(attributes);
        // The call's own result is also false when nothing matched, so the error decides: clearing
        // an absent password succeeds.
        return error.error == nullptr;
    }

private:
    // The table has no free functions and only borrows the scope's characters. The string passed
    // in must outlive it, which is why callers keep a local copy.
    static GHashTable* attributesFor(const std::string& scope)
    {
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char*>("scope"), const_cast<char*>(scope.c_str()));
        return attributes;
    }

    // The service once a probe found the keyring ready: libsecret is never
    // asked before, so it never waits for or starts a keyring itself.
    bool ready() { return m_service || available(); }

    // libsecret's service: it talks over the process's session bus, the
    // one this store probes when made from the environment. A session bus
    // that goes away does not end the program.
    SecretService* service()
    {
        if (m_service)
            return m_service.get();
        if (!m_connection)
            return nullptr;
        ErrorHolder error;
        m_service.reset(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error.error));
        if (m_service)
            g_dbus_connection_set_exit_on_close(g_dbus_proxy_get_connection(G_DBUS_PROXY(m_service.get())), FALSE);
        return m_service.get();
    }

    // Dropping the service too makes ready() probe again instead of trusting the old one.
    void reset()
    {
        m_service.reset();
        m_connection.reset();
    }

    std::string m_address;
    std::chrono::milliseconds m_timeout;
    GRef<GDBusConnection> m_connection;
    GRef<SecretService> m_service;
};

bool isMarker(std::string_view stored)
{
    return stored == kKeyringMarker;
}

} // namespace

// An explicit address wins; otherwise the usual socket in the runtime folder is used if it exists,
// so /run/user/1000 gives unix:path=/run/user/1000/bus. An empty result makes available() return
// false without trying to connect.
std::string sessionBusAddressFromEnvironment()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return address;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return {};
    std::string socket = std::string(runtime) + "/bus";
    struct stat st { };
    if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return {};
    return "unix:path=" + socket;
}

std::unique_ptr<SecretStore> makeSecretServiceStore(std::string busAddress, std::chrono::milliseconds timeout)
{
    return std::make_unique<SecretServiceStore>(std::move(busAddress), timeout);
}

KeyringPasswordProtection::KeyringPasswordProtection(std::unique_ptr<SecretStore> store,
                                                     std::unique_ptr<PasswordProtection> fallback,
                                                     std::string scope)
    : m_store(std::move(store)), m_fallback(std::move(fallback)), m_scope(std::move(scope)) { }

// The scope is the folder of the password key file: /a/b/key gives /a/b. Settings kept in
// different folders thus get separate keyring entries.
KeyringPasswordProtection::KeyringPasswordProtection()
    : KeyringPasswordProtection(makeSecretServiceStore(), std::make_unique<SodiumPasswordProtection>(),
                                std::filesystem::path(passwordKeyPathFromEnvironment()).parent_path().string())
{
}

// The marker is returned only after the secret has been read back unchanged, because the caller
// then saves nothing else. If any of the three steps fails, the fallback protects the password
// instead.
std::optional<std::string> KeyringPasswordProtection::protect(std::string_view plain)
{
    if (m_store->available() && m_store->store(m_scope, plain) && m_store->lookup(m_scope) == plain)
        return std::string(kKeyringMarker);
    return m_fallback->protect(plain);
}

bool KeyringPasswordProtection::isProtected(std::string_view stored) const
{
    return isMarker(stored) || m_fallback->isProtected(stored);
}

std::optional<std::string> KeyringPasswordProtection::unprotect(std::string_view stored)
{
    if (!isMarker(stored))
        return m_fallback->unprotect(stored);
    // The marker holds no secret, so the fallback could not help here.
    if (!m_store->available())
        return std::nullopt;
    return m_store->lookup(m_scope);
}

// Removes the keyring entry only; nothing is asked of the fallback.
void KeyringPasswordProtection::forget()
{
    if (m_store->available())
        (void)m_store->clear(m_scope);
}

} // namespace orvalis
