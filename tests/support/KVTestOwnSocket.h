// Finds this process's own TCP socket by its local address.
#pragma once

#include "core/uibridge/KVObservableValue.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

// The descriptor of our own TCP socket whose local address is the given one (-1: none).
inline int KVTestOwnSocketByLocalAddress(const KVIpv4SocketAddress& local) {
    int found = -1;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    while (dirent* e = readdir(dir)) {
        int fd = atoi(e->d_name);
        sockaddr_in a = {};
        socklen_t n = sizeof(a);
        if (fd <= 2 || getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0 || a.sin_family != AF_INET)
            continue;
        int type = 0;
        socklen_t tn = sizeof(type);
        getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tn);
        if (type == SOCK_STREAM && ntohl(a.sin_addr.s_addr) == local.Ip && ntohs(a.sin_port) == local.Port)
            found = fd;
    }
    closedir(dir);
    return found;
}
