/*
 * Sets KVSettings to a container over a directory inside a fresh temporary directory, and reads
 * and writes that settings file directly. The constructor depends on member declaration order:
 * m_Temp exists before m_Directory is built from it, then the container, then the swap that saves
 * the previous container. The destructor puts that container back before the members go, and the
 * temporary directory is removed last.
 */
#include "support/KVTestSettings.h"

#include "core/settings/KVSettings.h"
#include "core/settings/KVSettingsContainer.h"

#include <filesystem>
#include <fstream>
#include <sstream>

KVTestSettings::KVTestSettings()
    : m_Directory(m_Temp.Path() + "/korvantis"),
      m_Container(std::make_shared<KVSettingsContainer>(m_Directory)),
      m_Previous(KVSettings::ContainerSet(m_Container)) {}

KVTestSettings::~KVTestSettings() {
    // Members are destroyed after this in reverse order, so m_Temp removes the files only once the
    // previous container is in place again.
    KVSettings::ContainerSet(m_Previous);
}

void KVTestSettings::WriteFile(const std::string& text) const {
    std::filesystem::create_directories(m_Directory);
    // Truncation replaces the whole content; if the file cannot be opened, nothing is written and
    // no error is reported.
    std::ofstream(FilePath(), std::ios::binary | std::ios::trunc) << text;
}

std::string KVTestSettings::ReadFile(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

nlohmann::json KVTestSettings::Stored() const {
    if (!std::filesystem::exists(FilePath()))
        return nlohmann::json::object();
    // nlohmann::json::parse throws on text that is not valid JSON.
    return nlohmann::json::parse(ReadFile(FilePath()));
}
