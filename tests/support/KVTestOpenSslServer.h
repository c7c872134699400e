// `openssl s_server` on a free loopback port, as a real TLS peer. Its stdin stays open (it quits on
// end of input): lines written there go to the client, and what the client sends shows up in its output.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

class KVTestOpenSslServer {
public:
    // options follow "s_server -accept 127.0.0.1:<port>", e.g. {"-nocert", "-psk", hex, ...}.
    explicit KVTestOpenSslServer(const std::vector<std::string>& options);
    ~KVTestOpenSslServer();
    KVTestOpenSslServer(const KVTestOpenSslServer&) = delete;
    KVTestOpenSslServer& operator=(const KVTestOpenSslServer&) = delete;

    bool Listening() const { return m_Listening; }
    uint16_t Port() const { return m_Port; }
    // Reads the server's output until it holds the text; false when the server ends or stays silent.
    bool WaitFor(const std::string& text);
    bool Write(const std::string& line);

private:
    uint16_t m_Port = 0;
    pid_t m_Pid = -1;
    int m_In = -1;
    int m_Out = -1;
    bool m_Listening = false;
    std::string m_Output;
};
