#pragma once

#include <array>
#include <cstddef>

#include <QByteArray>

namespace pannotar {

// Fixed-size byte fields of the network datagrams (a MAC, an IPv4 address), written into and read
// out of a frame. ReadBytes reads past nothing: the caller has checked the frame's length.
template <std::size_t N>
void AppendBytes(QByteArray& out, const std::array<quint8, N>& bytes) {
  for (quint8 b : bytes) out.append(char(b));
}

template <std::size_t N>
std::array<quint8, N> ReadBytes(const QByteArray& in, int offset) {
  std::array<quint8, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = quint8(in[offset + int(i)]);
  return out;
}

}  // namespace pannotar
