#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtGlobal>

namespace pannotar {

// A listening TCP socket on 127.0.0.1 at a free port, for peers served by a plain thread (hostile
// peers that must not share the event loop of the program they test). Returns the socket and sets
// `port`, or returns -1 with `port` 0.
inline int ListenOnLoopback(quint16& port) {
  port = 0;
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) return -1;
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof where;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&where), length) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&where), &length) != 0) {
    ::close(listener);
    return -1;
  }
  port = ntohs(where.sin_port);
  return listener;
}

}  // namespace pannotar
