#pragma once

#include <QByteArray>

namespace pannotar {

// Fixed 270-byte buffer in which outgoing frames and records are assembled. An append that would
// overflow is refused (returns false) and leaves the buffer unchanged, so no producer can write
// past the end however long its input is. At() outside 0..Size()-1 reads as 0.
class PacketBuffer {
 public:
  static constexpr int Capacity = 270;

  bool Append(quint8 byte);
  bool Append(const QByteArray& bytes);
  int Size() const { return length_; }
  // The test against Capacity is implied by the one against length_; it is said for the
  // compiler, which cannot know that length_ never exceeds Capacity.
  quint8 At(int i) const { return i >= 0 && i < length_ && i < Capacity ? bytes_[i] : 0; }
  QByteArray Bytes() const;

 private:
  quint8 bytes_[Capacity] = {};
  int length_ = 0;
};

}  // namespace pannotar
