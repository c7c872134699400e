// test-labels: unit
#include "core/settings/KVSettings.h"
#include "core/settings/KVSettingsContainer.h"
#include "support/KVTestLog.h"
#include "support/KVTestSettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/capability.h>
#include <optional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using json = nlohmann::json;

// Builds a key unique to one writer and one index, so concurrent writers never share a key and
// each stored value can be checked against its index; for example, Key(1, 42) gives "w1_42".
std::string Key(int writer, int i) {
    return "w" + std::to_string(writer) + "_" + std::to_string(i);
}

// Root reads every file whatever its mode; without these capabilities (in this thread only, and
// only for the object's lifetime) it meets the modes like any user.
class FileModesEnforced {
public:
    // With pid 0 the header names the calling thread. Its capability sets are read into m_Saved;
    // if capget fails the constructor returns with m_Lowered still false, and the destructor then
    // restores nothing.
    FileModesEnforced() {
        m_Header.version = _LINUX_CAPABILITY_VERSION_3;
        m_Header.pid = 0;
        if (::syscall(SYS_capget, &m_Header, m_Saved) != 0)
            return;
        __user_cap_data_struct lowered[2];
        std::memcpy(lowered, m_Saved, sizeof(lowered));
        // A capability number picks a 32-bit word with cap / 32 and a bit with cap % 32, for
        // example 1 gives word 0, bit 1. Only the effective set is cleared, and the permitted set
        // keeps both bits, so the destructor may raise them again.
        for (unsigned cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            lowered[cap / 32].effective &= ~(1u << (cap % 32));
        // m_Lowered is true only when the lowered sets took effect, and only then does the
        // destructor write m_Saved back.
        m_Lowered = ::syscall(SYS_capset, &m_Header, lowered) == 0;
    }
    ~FileModesEnforced() {
        if (m_Lowered)
            ::syscall(SYS_capset, &m_Header, m_Saved);
    }
    FileModesEnforced(const FileModesEnforced&) = delete;
    FileModesEnforced& operator=(const FileModesEnforced&) = delete;

private:
    // A version-3 header goes with two data structs, which is why both the saved and the lowered
    // sets are arrays of two.
    __user_cap_header_struct m_Header{};
    __user_cap_data_struct m_Saved[2]{};
    bool m_Lowered = false;
};

// An absolute XDG_CONFIG_HOME is used with "korvantis" appended. When it is unset or relative, the
// directory falls back to HOME plus "/.config/korvantis".
TEST(KVSettingsContainer, DefaultDirectoryFollowsXdgThenHome) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* directory;
    };
    const Case cases[] = {
        {"/x/config", "/h", "/x/config/korvantis"},
        {nullptr, "/h", "/h/.config/korvantis"},
        {"relative", "/h", "/h/.config/korvantis"}, // not absolute: ignored
    };
    // Keeps unset apart from empty, so restore can unset a variable that was absent instead of
    // leaving it set to an empty string.
    auto saved = [](const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    auto restore = [](const char* name, const std::optional<std::string>& v) {
        if (v)
            ::setenv(name, v->c_str(), 1);
        else
            ::unsetenv(name);
    };
    const std::optional<std::string> oldXdg = saved("XDG_CONFIG_HOME"), oldHome = saved("HOME");
    for (const Case& c : cases) {
        if (c.xdg)
            ::setenv("XDG_CONFIG_HOME", c.xdg, 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        ::setenv("HOME", c.home, 1);
        EXPECT_EQ(KVSettingsContainer::DefaultDirectory(), c.directory);
    }
    // EXPECT failures do not leave the test early, so the caller's environment is restored however
    // the cases turn out.
    restore("XDG_CONFIG_HOME", oldXdg);
    restore("HOME", oldHome);
}

// Two clients share one directory: `other`, and the container behind the static KVSettings
// functions. The test passes only if each read sees what the other client last wrote.
TEST(KVSettingsContainer, WritesOfOneClientAreSeenByAnother) {
    KVTestSettings settings;
    KVSettingsContainer other(settings.Directory());
    other.Insert("JpegQuality", 12.0);
    EXPECT_EQ(KVSettings::CompressionJpegQualityGet(), 12.0);
    KVSettings::CompressionJpegQualitySet(13.0);
    EXPECT_EQ(other.Lookup("JpegQuality"), json(13.0));
    EXPECT_TRUE(other.Erase("JpegQuality"));
    // Erase returns true because the key was there, and afterwards the fixture's own container no
    // longer finds it.
    EXPECT_EQ(settings.Container()->Lookup("JpegQuality"), std::nullopt);
}

TEST(KVSettingsContainer, ThreadsWritingDifferentKeysLoseNothing) {
    KVTestSettings settings;
    constexpr int kWrites = 300;
    std::atomic<int> lost{0};
    auto writer = [&](int w) {
        for (int i = 0; i < kWrites; ++i) {
            settings.Container()->Insert(Key(w, i), i);
            if (settings.Container()->Lookup(Key(w, i)) != json(i))
                ++lost;
        }
    };
    std::thread a(writer, 0), b(writer, 1);
    // Meanwhile a reader only ever sees whole files that grow.
    size_t seen = 0;
    int shrank = 0;
    // The main thread samples the whole map 200 times while both writers run. A size below the
    // previous sample would mean a read met a partial or older file. CustomResolutionWidth is
    // never written here, so it must keep reading its default of 800.
    for (int i = 0; i < 200; ++i) {
        size_t now = settings.Container()->Values().size();
        shrank += now < seen;
        seen = now;
        EXPECT_EQ(KVSettings::CustomResolutionWidthGet(), 800u);
    }
    a.join();
    b.join();
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(shrank, 0);
    // A fresh container reads from disk, so the final count goes by the file: 2 × 300 = 600 keys.
    // The value default of -1 marks a key that is missing.
    json stored = KVSettingsContainer(settings.Directory()).Values();
    EXPECT_EQ(stored.size(), 2u * kWrites);
    for (int w = 0; w < 2; ++w)
        for (int i = 0; i < kWrites; ++i)
            EXPECT_EQ(stored.value(Key(w, i), -1), i) << Key(w, i);
}

// Three forked children each insert 150 keys through a container of their own and share no memory,
// so only the file and its locking can keep all 450 keys.
TEST(KVSettingsContainer, ProcessesWritingDifferentKeysLoseNothing) {
    KVTestSettings settings;
    constexpr int kWriters = 3;
    constexpr int kWrites = 150;
    pid_t children[kWriters];
    for (int w = 0; w < kWriters; ++w) {
        children[w] = ::fork();
        ASSERT_GE(children[w], 0);
        if (children[w] == 0) {
            // Each process is a client of its own, as a second running instance would be.
            KVSettingsContainer mine(settings.Directory());
            // Insert comes before && so a failed insert does not skip the later ones. _exit skips
            // the exit handlers inherited from the parent, and the exit status carries whether
            // every insert succeeded.
            bool ok = true;
            for (int i = 0; i < kWrites; ++i)
                ok = mine.Insert(Key(w, i), i) && ok;
            ::_exit(ok ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    json stored = settings.Container()->Values();
    EXPECT_EQ(stored.size(), size_t{kWriters * kWrites});
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kWrites; ++i)
            EXPECT_EQ(stored.value(Key(w, i), -1), i) << Key(w, i);
}

// The settings file is written first, so a directory below it cannot be created. Insert must
// report false instead of throwing, and a lookup then finds nothing.
TEST(KVSettingsContainer, UnwritableDirectoryFailsWithoutThrowing) {
    KVTestSettings settings;
    settings.WriteFile("{}");
    KVSettingsContainer blocked(settings.FilePath() + "/below-a-file");
    bool ok = true;
    EXPECT_NO_THROW(ok = blocked.Insert("JpegQuality", 1.0));
    EXPECT_FALSE(ok);
    EXPECT_EQ(blocked.Lookup("JpegQuality"), std::nullopt);
}

// A file that is there but cannot be read is not an empty one: replacing it would lose every other
// key and every stored password.
TEST(KVSettingsContainer, UnreadableFileIsNeverReplaced) {
    // Each case makes the file unreadable in its own way. unblock undoes exactly that, so the
    // untouched content can be compared afterwards.
    struct Case {
        const char* name;
        std::function<void(const std::string&path)> block, unblock;
    };
    const Case cases[] = {
        {"permission denied", [](const std::string& path) { ::chmod(path.c_str(), 0); },
         [](const std::string& path) { ::chmod(path.c_str(), 0600); }},
        {"a directory in its place",
         [](const std::string& path) {
             ::rename(path.c_str(), (path + ".held").c_str());
             ::mkdir(path.c_str(), 0700);
         },
         [](const std::string& path) {
             ::rmdir(path.c_str());
             ::rename((path + ".held").c_str(), path.c_str());
         }},
    };
    const json content = {{"JpegQuality", 50.0}, {"ServerIpKeyPair", "1:AAAA;"}};
    for (const Case& c : cases) {
        KVTestSettings settings;
        settings.WriteFile(content.dump());
        c.block(settings.FilePath());
        {
            FileModesEnforced enforced;
            int fd = ::open(settings.FilePath().c_str(), O_RDONLY);
            char byte;
            // Checks that the blocking really works before the container is tested. For the
            // directory case, open succeeds but read fails.
            ASSERT_TRUE(fd < 0 || ::read(fd, &byte, 1) < 0) << c.name << ": the file can still be read";
            if (fd >= 0)
                ::close(fd);

            KVTestLog log;
            // Three rounds, so a repeated failure would show up as extra log lines. Every write
            // must be refused, and Reset must not replace the file either.
            for (int i = 0; i < 3; ++i) {
                EXPECT_FALSE(settings.Container()->Insert("KeyboardOutputEnabled", true)) << c.name;
                KVSettings::PenEnabled(true);
                KVSettings::SuccessfulConnectionCountIncrement();
                KVSettings::Reset();
                // Reads go on with the defaults.
                EXPECT_EQ(KVSettings::CompressionJpegQualityGet(), 70.0) << c.name;
                EXPECT_TRUE(KVSettings::NativeResolutionEnabledGet()) << c.name;
            }
            // One line for the failed read and one for the refused writes, not one per call.
            EXPECT_EQ(log.Lines().size(), 2u) << c.name;
        }
        // After unblocking, the file holds exactly what was written before blocking: none of the
        // refused writes or Resets replaced it.
        c.unblock(settings.FilePath());
        EXPECT_EQ(settings.Stored(), content) << c.name;

        // Readable again: writes go on from what the file holds.
        KVSettings::PenEnabled(true);
        // The next write merges into what the file holds: PenEnabled adds PenOutputEnabled and
        // keeps the other two keys.
        json expected = content;
        expected["PenOutputEnabled"] = true;
        EXPECT_EQ(settings.Stored(), expected) << c.name;
    }
}

} // namespace
