/*
 * Appends bytes to the fixed buffer only while they fit whole.
 */
#include "packet_buffer.h"

#include <cstring>

namespace pannotar {

bool PacketBuffer::Append(quint8 byte) {
  if (length_ >= Capacity) return false;
  bytes_[length_++] = byte;
  return true;
}

bool PacketBuffer::Append(const QByteArray& bytes) {
  // The size is compared with the free room, so length_ plus size is never computed, and a
  // 300-byte array is refused with the buffer left intact.
  if (bytes.size() > Capacity - length_) return false;
  std::memcpy(bytes_ + length_, bytes.constData(), static_cast<size_t>(bytes.size()));
  length_ += static_cast<int>(bytes.size());
  return true;
}

QByteArray PacketBuffer::Bytes() const {
  return QByteArray(reinterpret_cast<const char*>(bytes_), length_);
}

}  // namespace pannotar
