// The persistent key-value file behind KVSettings: one JSON object shared by every thread and
// every running client of the same user.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>

class KVSettingsContainer {
public:
    // directory holds settings.json and its lock file; it is created (mode 0700) by the first write.
    explicit KVSettingsContainer(std::string directory);
    KVSettingsContainer(const KVSettingsContainer&) = delete;
    KVSettingsContainer& operator=(const KVSettingsContainer&) = delete;

    // $XDG_CONFIG_HOME/korvantis, else $HOME/.config/korvantis.
    static std::string DefaultDirectory();

    const std::string& Directory() const { return m_Directory; }
    const std::string& FilePath() const { return m_FilePath; }

    // Reads go to the file every time (no cache). A file that does not parse reads as empty and
    // logs one error line per read; one that cannot be read reads as empty and logs once until it
    // can be read again. Absent key: nullopt.
    std::optional<nlohmann::json> Lookup(const std::string& key) const;
    // Every key with its value.
    nlohmann::json Values() const;

    // Every write is a read-modify-write of the whole file under an exclusive lock, replaced
    // atomically, so concurrent writers never lose each other's keys. A file that does not parse
    // is kept as settings.json.bad before it is replaced; one that exists but cannot be read is
    // never replaced: writes fail until it can be read again. False (with an error line; once
    // for the unreadable file) when the file could not be written; nothing throws.
    bool Insert(const std::string& key, nlohmann::json value);
    bool Erase(const std::string& key);
    bool Clear();
    // change edits the current content; the file is written only when change returns true.
    bool Update(const std::function<bool(nlohmann::json& values)>& change);

private:
    enum class FileState { Absent, Read, Corrupt, Unreadable };

    // Reads the file; the caller holds a lock. Not Read: the content is the empty object.
    nlohmann::json ReadLocked(FileState& state) const;
    bool WriteLocked(const nlohmann::json& values) const;
    bool CreateDirectory() const;

    std::string m_Directory;
    std::string m_FilePath;
    std::string m_LockPath;
    std::string m_BadPath;
    mutable std::shared_mutex m_Lock;
    // An unreadable file stays so for a while; said once, until it can be read again.
    mutable std::atomic<bool> m_ReadFailureLogged{false};
    mutable std::atomic<bool> m_WriteRefusalLogged{false};
};
