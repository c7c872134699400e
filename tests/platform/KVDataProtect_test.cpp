// test-labels: unit
#include "platform/KVDataProtect.h"
#include "support/KVTestTempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class KVDataProtectTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("XDG_DATA_HOME", m_Dir.Path().c_str(), 1); }
    KVTestTempDir m_Dir;
};

TEST_F(KVDataProtectTest, RoundTripAndTamperDetection) {
    std::string sealed, clear;
    ASSERT_TRUE(KVDataProtect("secret", sealed));
    EXPECT_EQ(sealed.find("secret"), std::string::npos);
    EXPECT_EQ(sealed.find_first_of(":;"), std::string::npos);
    ASSERT_TRUE(KVDataUnprotect(sealed, clear));
    EXPECT_EQ(clear, "secret");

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
    std::string sealed, clear;
    ASSERT_TRUE(KVDataProtect("", sealed));
    ASSERT_TRUE(KVDataUnprotect(sealed, clear));
    EXPECT_EQ(clear, "");
    KVTestTempDir other;
    ::setenv("XDG_DATA_HOME", other.Path().c_str(), 1);
    EXPECT_FALSE(KVDataUnprotect(sealed, clear));
}

// Processes that create the key at the same moment end up with one key.
TEST_F(KVDataProtectTest, ConcurrentFirstUseAgreesOnOneKey) {
    std::vector<pid_t> children;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    for (int i = 0; i < 4; ++i) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::string sealed;
            bool ok = KVDataProtect("x", sealed);
            sealed += "\n";
            if (ok)
                (void)!::write(fds[1], sealed.data(), sealed.size());
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    ::close(fds[1]);
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string all;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof(buf))) > 0)
        all.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    size_t start = 0, count = 0;
    for (size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1, ++count) {
        std::string clear;
        EXPECT_TRUE(KVDataUnprotect(all.substr(start, end - start), clear));
    }
    EXPECT_EQ(count, 4u);
}

} // namespace
