// Points KVSettings at a settings file in a fresh temporary directory for the object's lifetime.
#pragma once

#include "support/KVTestTempDir.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

class KVSettingsContainer;

class KVTestSettings {
public:
    KVTestSettings();
    ~KVTestSettings();
    KVTestSettings(const KVTestSettings&) = delete;
    KVTestSettings& operator=(const KVTestSettings&) = delete;

    // The directory of settings.json; it does not exist until something is written.
    const std::string& Directory() const { return m_Directory; }
    std::string FilePath() const { return m_Directory + "/settings.json"; }
    const std::shared_ptr<KVSettingsContainer>& Container() const { return m_Container; }

    // Puts text as the file's whole content, creating the directory.
    void WriteFile(const std::string& text) const;
    // The file's content; empty when there is no file.
    std::string ReadFile(const std::string& path) const;
    // The stored object as parsed from the file; an empty object when there is no file.
    nlohmann::json Stored() const;

private:
    KVTestTempDir m_Temp;
    std::string m_Directory;
    std::shared_ptr<KVSettingsContainer> m_Container;
    std::shared_ptr<KVSettingsContainer> m_Previous;
};
