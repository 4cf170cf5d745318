#pragma once

#include <QtGlobal>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A port on 127.0.0.1 that must receive nothing: it listens but never accepts, so every connection
// anyone made, even one that sent nothing, waits in its backlog and is counted there.
class ConnectionTrap {
public:
    ConnectionTrap() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(m_fd, 64) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~ConnectionTrap() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ConnectionTrap(const ConnectionTrap&) = delete;
    ConnectionTrap& operator=(const ConnectionTrap&) = delete;

    bool isListening() const { return m_port != 0; }
    quint16 port() const { return m_port; }

    // Connections made since the last call.
    int connections() {
        int n = 0;
        for (;;) {
            const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return n;
            ::close(fd);
            ++n;
        }
    }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};
