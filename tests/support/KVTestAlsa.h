// Points ALSA at a configuration of the test's own for the object's lifetime (alsa-lib reads
// ALSA_CONFIG_PATH afresh once its cached configuration is dropped): the default device writes what it
// plays to a file (through the plug layer onto the null device), or names a card that does not exist.
// Engine tests only: it calls alsa-lib.
#pragma once

#include "support/KVTestTempDir.h"

#include <alsa/asoundlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

class KVTestAlsa {
public:
    enum class Device { File, Missing };

    explicit KVTestAlsa(Device device) {
        if (const char* previous = std::getenv("ALSA_CONFIG_PATH"))
            m_Previous = previous;
        const std::string config = m_Dir.Path() + "/asound.conf";
        std::ofstream out(config);
        if (device == Device::File)
            out << "pcm.!default { type plug slave.pcm \"kvfile\" }\n"
                << "pcm.kvfile { type file slave.pcm \"kvnull\" file \"" << PlayedPath()
                << "\" format \"raw\" }\n"
                << "pcm.kvnull { type null }\n";
        else
            out << "pcm.!default { type hw card 31 }\n";
        out.close();
        ::setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
        snd_config_update_free_global();
    }
    ~KVTestAlsa() {
        if (m_Previous)
            ::setenv("ALSA_CONFIG_PATH", m_Previous->c_str(), 1);
        else
            ::unsetenv("ALSA_CONFIG_PATH");
        snd_config_update_free_global();
    }
    KVTestAlsa(const KVTestAlsa&) = delete;
    KVTestAlsa& operator=(const KVTestAlsa&) = delete;

    std::string PlayedPath() const { return m_Dir.Path() + "/played.raw"; }
    // Every byte the default device has played so far.
    std::vector<uint8_t> Played() const {
        std::ifstream in(PlayedPath(), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    KVTestTempDir m_Dir;
    std::optional<std::string> m_Previous;
};
