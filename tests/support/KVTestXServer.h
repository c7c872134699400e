// An X server of the test program's own, for tests that move the X keyboard focus or need to keep it:
// tests sharing one X server take the focus from each other's windows.
#pragma once

#include "support/KVTestTime.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

// Started on a display number the X server chooses itself; DISPLAY names it. Ends with this object.
class KVTestXServer {
public:
    bool Start() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        m_Pid = ::fork();
        if (m_Pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::dup2(fds[1], 3); // without close-on-exec, even when it already was 3
            ::fcntl(3, F_SETFD, 0);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            // No reset when the last client goes: a client connecting meanwhile would be refused.
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                     "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        const auto deadline = KVTestDeadline(20000);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fds[0], POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            char c = 0;
            if (::read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        ::close(fds[0]);
        if (number.empty())
            return false;
        return ::setenv("DISPLAY", (":" + number).c_str(), 1) == 0;
    }

    ~KVTestXServer() {
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGTERM);
            ::waitpid(m_Pid, nullptr, 0);
        }
    }

private:
    pid_t m_Pid = -1;
};

// The test program's main: its tests run on an X server of their own.
inline int KVTestMainOnOwnXServer(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    KVTestXServer server;
    if (!GTEST_FLAG_GET(list_tests) && !server.Start()) {
        std::fprintf(stderr, "no private X server (Xvfb -displayfd) could be started\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
