// The settings store of the programs: each hive is one TOML file.
//
// Where the hive files are (HivePaths::fromEnvironment):
//   HKEY_CURRENT_USER   $XDG_CONFIG_HOME/orvalis/user.toml ($HOME/.config when unset)
//   HKEY_LOCAL_MACHINE  /etc/orvalis/machine.toml
//   HKEY_CLASSES_ROOT   /etc/orvalis/classes.toml, with the per-user file
//                       $XDG_CONFIG_HOME/orvalis/classes.toml over it
// With ORVALIS_ROOT set (tests, the demo, an install without root), all of
// them are in that one folder:
//   $ORVALIS_ROOT/user.toml, $ORVALIS_ROOT/machine.toml,
//   $ORVALIS_ROOT/classes.toml, $ORVALIS_ROOT/user-classes.toml
//
// File layout: one table per key, named by the full key path, holding the
// key's values; strings are TOML strings, 32-bit values TOML integers
// (0..4294967295; a negative one down to -2147483648 reads as its 32-bit
// pattern). An empty value name is the key's default value:
//   ["Software\\Tessaly\\Orvalis"]
//   pseudo = "pseudo"
//   expert = 0
// Dotted tables written by hand ([Software.Tessaly]) are keys too. Values of
// other TOML types are ignored (and not written back by the next write of
// the hive). Keys and values keep the file's order. String values are
// Windows-1252 for the callers (the suite's one 8-bit code) and UTF-8 in the
// file: a write converts, a read converts back (a character outside
// Windows-1252 reads as "?"), and readString's size limit applies to the
// Windows-1252 form.
//
// HKEY_CLASSES_ROOT: a value or key of the per-user file wins over the
// system one; writes go to the system file when this process can write it
// (always under ORVALIS_ROOT), else to the per-user file; deletes act on both.
//
// Writes: under an exclusive flock on "<hive>.lock" beside the hive, the hive
// is read again, changed, written to a temporary file, fsync'ed and renamed
// over the hive, so programs writing the same hive at once never lose each
// other's values. Reads need no lock.
//
// Damage: a hive that is not valid TOML reads as empty (defaults apply) and
// is reported once through the problem handler; the next write first renames
// it to "<hive>.damaged-<UTC time>" beside the new file, never overwriting it.
#pragma once

#include "orvalis/base/registry.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace orvalis {

struct HivePaths {
    std::string currentUser;
    std::string localMachine;
    std::string classesRoot; // the system file
    std::string userClassesRoot; // the per-user file over it; empty: none

    // The files of the table above, from ORVALIS_ROOT, XDG_CONFIG_HOME and HOME.
    static HivePaths fromEnvironment();
    // All four files in one folder (as with ORVALIS_ROOT).
    static HivePaths underRoot(const std::string& root);
};

// Receives the path of a hive file and what is wrong with it (damaged TOML,
// a failed write). Called on the calling thread; never with a value's text.
using HiveProblemHandler = std::function<void(const std::string& path, const std::string& problem)>;

// The default handler: one line on stderr.
void reportHiveProblemToStderr(const std::string& path, const std::string& problem);

class TomlRegistry final : public Registry {
public:
    explicit TomlRegistry(HivePaths paths, HiveProblemHandler problems = reportHiveProblemToStderr);
    ~TomlRegistry() override;
    TomlRegistry(const TomlRegistry&) = delete;
    TomlRegistry& operator=(const TomlRegistry&) = delete;

    bool keyExists(Hive hive, std::string_view key) override;
    bool createKey(Hive hive, std::string_view key) override;
    std::optional<std::string> readString(Hive hive, std::string_view key, std::string_view name,
                                          size_t maxSize) override;
    std::optional<uint32_t> readDword(Hive hive, std::string_view key, std::string_view name) override;
    bool writeValues(Hive hive, std::string_view key, const std::vector<RegistryValue>& values) override;
    bool deleteKey(Hive hive, std::string_view key) override;
    bool deleteValue(Hive hive, std::string_view key, std::string_view name) override;
    std::vector<std::string> subKeys(Hive hive, std::string_view key) override;
    std::vector<std::string> valueNames(Hive hive, std::string_view key) override;

    const HivePaths& paths() const { return m_paths; }

    // Whether the file at path was found damaged by the last read of it.
    [[nodiscard]] bool isDamaged(const std::string& path);

private:
    struct Impl;
    HivePaths m_paths;
    std::unique_ptr<Impl> m_impl;
};

} // namespace orvalis
