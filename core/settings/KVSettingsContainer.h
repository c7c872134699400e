// The persistent key-value file behind KVSettings: one JSON object shared by every thread and
// every running client of the same user.
#pragma once

#include <nlohmann/json.hpp>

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
    // logs one error line per read. Absent key: nullopt.
    std::optional<nlohmann::json> Lookup(const std::string& key) const;
    // Every key with its value.
    nlohmann::json Values() const;

    // Every write is a read-modify-write of the whole file under an exclusive lock, replaced
    // atomically, so concurrent writers never lose each other's keys. A file that does not parse
    // is kept as settings.json.bad before it is replaced. False (with an error line) when the
    // file could not be written; nothing throws.
    bool Insert(const std::string& key, nlohmann::json value);
    bool Erase(const std::string& key);
    bool Clear();
    // change edits the current content; the file is written only when change returns true.
    bool Update(const std::function<bool(nlohmann::json& values)>& change);

private:
    // Reads the file; the caller holds a lock. corrupt tells a file that exists but does not parse.
    nlohmann::json ReadLocked(bool& corrupt) const;
    bool WriteLocked(const nlohmann::json& values) const;
    bool CreateDirectory() const;

    std::string m_Directory;
    std::string m_FilePath;
    std::string m_LockPath;
    std::string m_BadPath;
    mutable std::shared_mutex m_Lock;
};
