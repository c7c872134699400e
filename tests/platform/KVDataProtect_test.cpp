// test-labels: unit
#include "platform/KVDataProtect.h"
#include "support/KVTestTempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class KVDataProtectTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("XDG_DATA_HOME"))
            m_OldData = old;
        ::setenv("XDG_DATA_HOME", m_Dir.Path().c_str(), 1);
    }
    void TearDown() override {
        if (m_OldData)
            ::setenv("XDG_DATA_HOME", m_OldData->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }

    std::string KeyPath() const { return m_Dir.Path() + "/korvantis/protect.key"; }
    // The files a damaged key was moved to.
    std::vector<std::string> SetAside() const {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(m_Dir.Path() + "/korvantis"))
            if (entry.path().filename().string().rfind("protect.key.damaged", 0) == 0)
                out.push_back(entry.path().string());
        return out;
    }

    KVTestTempDir m_Dir;
    std::optional<std::string> m_OldData;
};

TEST_F(KVDataProtectTest, RoundTripAndTamperDetection) {
    std::string sealed;
    KVSecret clear;
    ASSERT_TRUE(KVDataProtect("secret", sealed));
    EXPECT_EQ(sealed.find("secret"), std::string::npos);
    EXPECT_EQ(sealed.find_first_of(":;"), std::string::npos);
    ASSERT_TRUE(KVDataUnprotect(sealed, clear));
    EXPECT_EQ(clear.View(), "secret");

    std::string again;
    ASSERT_TRUE(KVDataProtect("secret", again));
    EXPECT_NE(again, sealed) << "each sealing uses a fresh nonce";

    // Every character of the full groups; the last group also holds unused padding bits.
    for (size_t i = 0; i + 4 < sealed.size(); i += 3) {
        std::string bad = sealed;
        bad[i] = bad[i] == 'A' ? 'B' : 'A';
        EXPECT_FALSE(KVDataUnprotect(bad, clear)) << i;
    }
    for (const char* junk : {"", "A", "AAAA", "!!!!", "secret"})
        EXPECT_FALSE(KVDataUnprotect(junk, clear)) << junk;
}

TEST_F(KVDataProtectTest, AnotherKeyCannotRead) {
    std::string sealed;
    KVSecret clear;
    ASSERT_TRUE(KVDataProtect("", sealed));
    ASSERT_TRUE(KVDataUnprotect(sealed, clear));
    EXPECT_EQ(clear.View(), "");
    KVTestTempDir other;
    ::setenv("XDG_DATA_HOME", other.Path().c_str(), 1);
    EXPECT_FALSE(KVDataUnprotect(sealed, clear));
}

// A key file of the wrong size (say, cut short on a full disk) must not end protection for good:
// it is kept aside and a new key made; what the old key sealed then reads as absent.
TEST_F(KVDataProtectTest, DamagedKeyIsSetAsideAndReplaced) {
    struct Case {
        const char* name;
        size_t keep; // bytes of the good key left in the file
        const char* extra;
    };
    const Case cases[] = {{"empty", 0, ""}, {"cut short", 16, ""}, {"too long", 32, "\n"}};
    for (const Case& c : cases) {
        std::string old;
        KVSecret clear;
        ASSERT_TRUE(KVDataProtect("old", old)) << c.name;
        const std::string damaged = FileText(KeyPath()).substr(0, c.keep) + c.extra;
        std::ofstream(KeyPath(), std::ios::binary | std::ios::trunc) << damaged;

        std::string sealed;
        ASSERT_TRUE(KVDataProtect("new", sealed)) << c.name;
        ASSERT_TRUE(KVDataUnprotect(sealed, clear)) << c.name;
        EXPECT_EQ(clear.View(), "new") << c.name;
        EXPECT_FALSE(KVDataUnprotect(old, clear)) << c.name;

        struct stat st {};
        ASSERT_EQ(::stat(KeyPath().c_str(), &st), 0) << c.name;
        EXPECT_EQ(st.st_size, 32) << c.name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
        const std::vector<std::string> aside = SetAside();
        ASSERT_EQ(aside.size(), 1u) << c.name;
        EXPECT_EQ(FileText(aside[0]), damaged) << c.name;
        std::filesystem::remove(aside[0]);
    }
}

// Processes that make the key at the same moment, the first or one in place of a damaged one,
// end up with one key; a damaged one is set aside once.
TEST_F(KVDataProtectTest, ConcurrentProcessesAgreeOnOneKey) {
    for (bool damaged : {false, true}) {
        if (damaged)
            std::ofstream(KeyPath(), std::ios::binary | std::ios::trunc) << "short";
        else
            std::filesystem::remove(KeyPath());
        int go[2], results[2];
        ASSERT_EQ(::pipe(go), 0);
        ASSERT_EQ(::pipe(results), 0);
        std::vector<pid_t> children;
        for (int i = 0; i < 4; ++i) {
            pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(go[1]);
                char byte;
                (void)!::read(go[0], &byte, 1); // all start when the parent closes its end
                std::string sealed;
                bool ok = KVDataProtect("x", sealed);
                sealed += "\n";
                if (ok)
                    (void)!::write(results[1], sealed.data(), sealed.size());
                ::_exit(ok ? 0 : 1);
            }
            children.push_back(pid);
        }
        ::close(go[0]);
        ::close(go[1]);
        ::close(results[1]);
        for (pid_t pid : children) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << damaged;
        }
        std::string all;
        char buf[512];
        ssize_t n;
        while ((n = ::read(results[0], buf, sizeof(buf))) > 0)
            all.append(buf, static_cast<size_t>(n));
        ::close(results[0]);
        size_t start = 0, count = 0;
        for (size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1, ++count) {
            KVSecret clear;
            EXPECT_TRUE(KVDataUnprotect(all.substr(start, end - start), clear)) << damaged;
        }
        EXPECT_EQ(count, 4u) << damaged;
        EXPECT_EQ(SetAside().size(), damaged ? 1u : 0u);
    }
}

} // namespace
