// test-labels: unit
// The leak checker of the AddressSanitizer build, under the options the test suite runs it with: it still
// finds a leak, and survives what the sanitizer's own runtime once crashed on.
#include "support/KVTestTempDir.h"
#include "support/KVTestThreads.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

#if KV_TEST_LSAN
constexpr char kChild[] = "KV_LEAK_CHECK_CHILD";

// Runs this test again in a process of its own (a checker's crash ends the process it checks), with
// KV_LEAK_CHECK_CHILD set; returns whether it exited with 0, and what it wrote.
bool ChildRun(std::string& output) {
    const KVTestTempDir dir;
    const std::string file = dir.Path() + "/child.txt";
    std::vector<std::string> env{std::string(kChild) + "=1"};
    for (char** each = environ; *each != nullptr; ++each)
        env.emplace_back(*each);
    std::vector<char*> envp;
    for (std::string& each : env)
        envp.push_back(each.data());
    envp.push_back(nullptr);
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string self = "KVLeakCheck_test";
    std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    char* argv[] = {self.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = -1;
    if (spawned != 0 || waitpid(child, &status, 0) != child)
        return false;
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    output = text.str();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Allocates blocks of the module's block size until the allocator's next one would start 16 bytes into a
// page, then touches the module's thread-local block, which the loader allocates just there with malloc.
// The runtime took such a block for one behind an old C library's header, read the allocator's own header
// as that block's address and length, and its leak check's tracer crashed scanning them.
char* TouchAtSixteenBytesIntoAPage(char* (*touch)(), std::vector<void*>& held) {
    uintptr_t before = 0;
    uintptr_t last = 0;
    for (int i = 0; i < 100000; ++i) {
        void* block = std::malloc(sizeof(char[32]));
        held.push_back(block);
        const auto at = reinterpret_cast<uintptr_t>(block);
        if (before != 0 && at - last == last - before && (2 * at - last) % 4096 == 16)
            return touch();
        before = last;
        last = at;
    }
    return nullptr;
}

// Where no scan can find it: made on a thread that has ended, kept only with its bits turned.
uintptr_t g_Hidden = 0;
#endif

} // namespace

TEST(KVLeakCheck, SurvivesAThreadLocalBlockSixteenBytesIntoAPage) {
#if !KV_TEST_LSAN
    GTEST_SKIP() << "only the AddressSanitizer build checks for leaks";
#else
    if (std::getenv(kChild) != nullptr) {
        void* module = dlopen(KV_TEST_TLS_MODULE, RTLD_NOW);
        ASSERT_NE(module, nullptr) << dlerror();
        auto touch = reinterpret_cast<char* (*)()>(dlsym(module, "KVTestTlsBlockGet"));
        ASSERT_NE(touch, nullptr);
        std::vector<void*> held;
        char* block = TouchAtSixteenBytesIntoAPage(touch, held);
        for (void* each : held)
            std::free(each);
        ASSERT_NE(block, nullptr);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % 4096, 16u) << "the block landed elsewhere";
        __lsan_do_leak_check();
        return;
    }
    std::string output;
    EXPECT_TRUE(ChildRun(output)) << output;
#endif
}

TEST(KVLeakCheck, FindsALeak) {
#if !KV_TEST_LSAN
    GTEST_SKIP() << "only the AddressSanitizer build checks for leaks";
#else
    if (std::getenv(kChild) != nullptr) {
        // Called through a pointer the compiler cannot see through, or it drops an allocation only kept as
        // bits.
        void* (*volatile allocate)(size_t) = std::malloc;
        std::thread([allocate] { g_Hidden = ~reinterpret_cast<uintptr_t>(allocate(4321)); }).join();
        __lsan_do_leak_check();
        return;
    }
    std::string output;
    EXPECT_FALSE(ChildRun(output));
    EXPECT_NE(output.find("leak of 4321 byte(s)"), std::string::npos) << output;
#endif
}
