// test-labels: unit
#include "core/util/KVUtilInstanceId.h"
#include "support/KVTestLog.h"
#include "support/KVTestTempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Widens each ASCII byte to a little-endian UTF-16 code unit by appending a zero byte, then adds a
// two-byte terminator when nul is true. A 38-character GUID becomes 76 bytes plus 2, which is the
// 78 checked by the first test.
std::string Utf16(const std::string& ascii, bool nul = true) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    if (nul)
        out.append(2, '\0');
    return out;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

// {XXXXXXXX-XXXX-4XXX-[89AB]XXX-XXXXXXXXXXXX}, upper-case hexadecimal: a random (version 4) GUID.
bool IsNewGuid(const std::string& id) {
    // In the template, 'h' accepts any upper-case hex digit, 'v' accepts one of 8, 9, A or B, and
    // every other character must match literally. So the braces, the hyphens and the version digit
    // '4' are fixed, and lower-case hex is rejected.
    const std::string form = "{hhhhhhhh-hhhh-4hhh-vhhh-hhhhhhhhhhhh}";
    if (id.size() != form.size())
        return false;
    for (size_t i = 0; i < form.size(); ++i) {
        const char c = id[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        if (form[i] == 'h'   ? !hex
            : form[i] == 'v' ? std::string("89AB").find(c) == std::string::npos
                             : c != form[i])
            return false;
    }
    return true;
}

// Sets an environment variable for the object's lifetime. On destruction it puts back the earlier
// value, or unsets the variable if it had none.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_Name(name) {
        if (const char* old = std::getenv(name))
            m_Old = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (m_Old)
            setenv(m_Name, m_Old->c_str(), 1);
        else
            unsetenv(m_Name);
    }

private:
    // Only the pointer is kept, so the name passed in must outlive the object; every caller here
    // passes a string literal.
    const char* m_Name;
    std::optional<std::string> m_Old;
};

// Claims an instance file on construction and hands the descriptor to KVUtilInstanceIdFileClose on
// destruction, whether or not the open succeeded. number starts at 0xFFFFFFFF so that an untouched
// value cannot be mistaken for instance 0. Copying is deleted so the descriptor is passed to close
// only once.
struct Claim {
    int fd = -1;
    std::string id;
    uint32_t number = 0xFFFFFFFF;
    bool ok = false;
    Claim() { ok = KVUtilInstanceIdFileOpen(&fd, &id, &number); }
    ~Claim() { KVUtilInstanceIdFileClose(fd); }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
};

class KVUtilInstanceIdTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order: the temp dir first, then the data path built
    // from it, then XDG_DATA_HOME pointed at that path. Destruction runs in reverse, so the
    // variable is restored before the directory goes away.
    KVTestTempDir m_Tmp;
    std::string m_DataHome = m_Tmp.Path() + "/data";
    ScopedEnv m_Env{"XDG_DATA_HOME", m_DataHome};
    // Path of the n-th candidate instance file, for example File(2) is
    // <tmp>/data/korvantis/Instance_2.
    std::string File(uint32_t n) const { return m_DataHome + "/korvantis/Instance_" + std::to_string(n); }
};

TEST_F(KVUtilInstanceIdTest, FirstStartCreatesFileAndRestartKeepsId) {
    std::string id;
    {
        Claim c;
        ASSERT_TRUE(c.ok);
        EXPECT_EQ(c.number, 0u);
        EXPECT_TRUE(IsNewGuid(c.id)) << c.id;
        std::string content = ReadFile(File(0));
        EXPECT_EQ(content.size(), 78u);
        EXPECT_EQ(content, Utf16(c.id));
        id = c.id;
    }
    Claim again;
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.number, 0u);
    EXPECT_EQ(again.id, id);
}

TEST_F(KVUtilInstanceIdTest, HeldFileIsSkippedAndReleasedOneReused) {
    // A heap-held claim lets the test release the first claim partway through with reset() while
    // the second stays held.
    auto first = std::make_unique<Claim>();
    ASSERT_TRUE(first->ok);
    std::string firstId = first->id;
    Claim second;
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(second.number, 1u);
    EXPECT_NE(second.id, firstId);

    first.reset();
    // With 0 released but 1 still held, the third claim reuses file 0 and its id. The fourth must
    // skip both 0 and 1 and take 2.
    Claim third;
    ASSERT_TRUE(third.ok);
    EXPECT_EQ(third.number, 0u);
    EXPECT_EQ(third.id, firstId);
    Claim fourth;
    ASSERT_TRUE(fourth.ok);
    EXPECT_EQ(fourth.number, 2u);
}

TEST_F(KVUtilInstanceIdTest, TwoProcessesAtOnceGetDifferentIds) {
    // start makes both children block until the parent closes the write end and they read EOF.
    // release keeps each child's claim open until both have reported. report carries fixed 64-byte
    // records back to the parent.
    int start[2], release[2], report[2];
    ASSERT_EQ(pipe(start), 0);
    ASSERT_EQ(pipe(release), 0);
    ASSERT_EQ(pipe(report), 0);
    pid_t children[2];
    for (pid_t& child : children) {
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Each child closes the pipe ends it does not use. Otherwise its own copy of a write
            // end would keep the pipe open, and the EOF it waits for would never arrive.
            close(start[1]);
            close(release[1]);
            close(report[0]);
            char b;
            (void)!read(start[0], &b, 1); // both start when the parent closes the pipe
            int fd = -1;
            std::string id;
            uint32_t n = 0;
            bool ok = KVUtilInstanceIdFileOpen(&fd, &id, &n);
            char line[64] = {};
            // The whole 64-byte buffer is written, not just the text, so the parent can read
            // exactly 64 bytes per child. A line like "1 0 {GUID}\n" needs 43 bytes and fits.
            snprintf(line, sizeof(line), "%d %u %s\n", ok ? 1 : 0, n, id.c_str());
            (void)!write(report[1], line, sizeof(line));
            (void)!read(release[0], &b, 1); // hold the claim until both reported
            KVUtilInstanceIdFileClose(fd);
            // _exit ends the child without running atexit handlers or flushing stdio buffers
            // inherited from the parent.
            _exit(0);
        }
    }
    close(start[0]);
    close(release[0]);
    close(report[1]);
    // Closing the last write end of start wakes both children at once, so their opens race.
    close(start[1]);

    std::vector<std::pair<uint32_t, std::string>> got;
    for (int i = 0; i < 2; ++i) {
        char line[64] = {};
        size_t have = 0;
        // A single read may return fewer bytes than asked, so the loop keeps reading until a full
        // record has arrived. A result of zero or less means a child exited before writing its
        // record.
        while (have < sizeof(line)) {
            ssize_t n = read(report[0], line + have, sizeof(line) - have);
            ASSERT_GT(n, 0);
            have += static_cast<size_t>(n);
        }
        int ok = 0;
        unsigned n = 0;
        char id[40] = {};
        // %39s stops at 39 characters plus the terminator, so the 40-byte buffer cannot overflow;
        // a 38-character GUID fits.
        ASSERT_EQ(sscanf(line, "%d %u %39s", &ok, &n, id), 3) << line;
        EXPECT_EQ(ok, 1);
        got.emplace_back(n, id);
    }
    // Closing release lets both children read EOF, close their claims and exit.
    close(release[1]);
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    close(report[0]);

    EXPECT_EQ(got[0].first + got[1].first, 1u); // one has 0, the other 1
    EXPECT_NE(got[0].second, got[1].second);
    EXPECT_TRUE(IsNewGuid(got[0].second) && IsNewGuid(got[1].second));
}

// Each case writes Instance_0 first. Content that reads as a UTF-16 braced GUID in either letter
// case is kept unchanged, whether or not a NUL follows it and whatever comes after that NUL. Any
// other content is replaced by a new upper-case GUID written as exactly Utf16(id).
TEST_F(KVUtilInstanceIdTest, ExistingFileContents) {
    const std::string valid = "{0123ABCD-4567-89EF-0123-456789ABCDEF}";
    const std::string lower = "{0123abcd-4567-89ef-0123-456789abcdef}";
    struct Case {
        const char* what;
        std::string content;
        std::string keptId; // empty: a new id replaces the content
    };
    const Case cases[] = {
        {"valid", Utf16(valid), valid},
        {"lower case", Utf16(lower), lower},
        {"no NUL at the end", Utf16(valid, false), valid},
        {"junk after the NUL", Utf16(valid) + std::string(600, 'x'), valid},
        {"short text", Utf16("hello"), ""},
        {"empty", "", ""},
        {"one byte", "{", ""},
        {"narrow text", valid + '\0', ""},
        {"no braces", Utf16(valid.substr(1, 36)), ""},
        {"hyphen misplaced", Utf16("{0123ABC-D4567-89EF-0123-456789ABCDEF}"), ""},
        {"text goes on", Utf16(valid + "X"), ""},
        {"600 bytes without NUL", std::string(600, 'A'), ""},
        {"520 bytes of text", Utf16(valid, false) + Utf16(std::string(222, 'A'), false), ""},
    };
    for (const Case& c : cases) {
        // The folder is created before writing because it does not exist before the first claim.
        // The previous iteration's Claim has already been destroyed, so Instance_0 is free again.
        std::filesystem::create_directories(m_DataHome + "/korvantis");
        WriteFile(File(0), c.content);
        Claim claim;
        ASSERT_TRUE(claim.ok) << c.what;
        EXPECT_EQ(claim.number, 0u) << c.what;
        if (!c.keptId.empty()) {
            EXPECT_EQ(claim.id, c.keptId) << c.what;
            EXPECT_EQ(ReadFile(File(0)), c.content) << c.what;
        } else {
            EXPECT_TRUE(IsNewGuid(claim.id)) << c.what << ": " << claim.id;
            EXPECT_EQ(ReadFile(File(0)), Utf16(claim.id)) << c.what;
        }
    }
}

// Every candidate below KV_INSTANCE_ID_TRIES_MAX is a directory, so each try fails. The claim must
// give up with exactly one log line and leave fd at -1.
TEST_F(KVUtilInstanceIdTest, GivesUpAfterBoundedTries) {
    // Every candidate is a folder, so no file can be claimed.
    for (uint32_t n = 0; n < KV_INSTANCE_ID_TRIES_MAX; ++n)
        std::filesystem::create_directories(File(n));
    KVTestLog log;
    Claim c;
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.fd, -1);
    EXPECT_EQ(log.Messages(),
              std::vector<std::string>{"KVUtilInstanceIdFileOpen SHCreateDirectory failed! no instances"});
}

TEST_F(KVUtilInstanceIdTest, UnusableFolderFailsAtOnce) {
    // A regular file sits at the data-home path, so the korvantis folder beneath it cannot be
    // created. Only the message prefix is checked because the rest of the text is not pinned down
    // here.
    WriteFile(m_DataHome, "a file where the folder belongs");
    KVTestLog log;
    Claim c;
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.fd, -1);
    ASSERT_EQ(log.Messages().size(), 1u);
    EXPECT_TRUE(log.Contains("KVUtilInstanceIdFileOpen SHCreateDirectory failed! "));
}

// The folder comes from XDG_DATA_HOME when it is an absolute path. Otherwise it falls back to
// $HOME/.local/share, and either way "korvantis" is appended. Empty and relative values count as
// unset.
TEST(KVUtilInstanceIdFolder, FromEnvironment) {
    ScopedEnv home("HOME", "/home/someone");
    {
        ScopedEnv data("XDG_DATA_HOME", "/data/here");
        EXPECT_EQ(KVUtilInstanceIdFolder(), "/data/here/korvantis");
    }
    for (const char* ignored : {"", "relative/path"}) {
        ScopedEnv data("XDG_DATA_HOME", ignored);
        EXPECT_EQ(KVUtilInstanceIdFolder(), "/home/someone/.local/share/korvantis") << ignored;
    }
}

} // namespace
