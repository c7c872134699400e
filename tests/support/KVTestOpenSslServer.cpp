/*
 * Runs an openssl s_server child on a loopback port. Write feeds the child's standard input, and
 * WaitFor reads its output and errors into a buffer that grows across calls. The constructor picks
 * a port, forks, and counts the server as listening once "ACCEPT" appears. The destructor
 * terminates and reaps the child, then closes the pipes.
 */
#include "support/KVTestOpenSslServer.h"
#include "support/KVTestTime.h"

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kSilenceMs = 20000;

uint16_t FreeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t n = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

} // namespace

KVTestOpenSslServer::KVTestOpenSslServer(const std::vector<std::string>& options)
    : m_Port(FreeLoopbackPort()) {
    std::vector<std::string> args = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(m_Port)};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    m_Pid = fork();
    if (m_Pid == 0) {
        // The duplicated descriptors lose close-on-exec, so only stdin, stdout and stderr reach
        // openssl.
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        execvp("openssl", argv.data());
        _exit(127);
    }
    // The parent closes the ends the child uses, so reading sees end of file once the child exits.
    close(in[0]);
    close(out[1]);
    m_In = in[1];
    m_Out = out[0];
    m_Listening = m_Pid > 0 && WaitFor("ACCEPT");
}

KVTestOpenSslServer::~KVTestOpenSslServer() {
    if (m_Pid > 0) {
        kill(m_Pid, SIGTERM);
        waitpid(m_Pid, nullptr, 0);
    }
    if (m_In >= 0)
        close(m_In);
    if (m_Out >= 0)
        close(m_Out);
}

bool KVTestOpenSslServer::WaitFor(const std::string& text) {
    // Text already read is found without waiting; a poll timeout, read error or end of file gives
    // false.
    while (m_Output.find(text) == std::string::npos) {
        pollfd p = {m_Out, POLLIN, 0};
        char buf[4096];
        ssize_t r = poll(&p, 1, KVTestMs(kSilenceMs)) == 1 ? read(m_Out, buf, sizeof(buf)) : 0;
        if (r <= 0)
            return false;
        m_Output.append(buf, static_cast<size_t>(r));
    }
    return true;
}

bool KVTestOpenSslServer::Write(const std::string& line) {
    // True only when the whole line went out in one write.
    return write(m_In, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}
