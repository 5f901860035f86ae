/*
 * Copies a byte source into a sink through one 1 MiB buffer, telling the normal end from a failure
 * by a shared error value.
 */
#include "platform/fs/fs.h"

#include <vector>

namespace platform::fs {

Error Eof() {
  // Built once, because errors compare by identity.
  static const Error kEof = Error::New("EOF");
  return kEof;
}

IoResult Copy(Writer& dst, Reader& src) {
  std::vector<char> buf(1 << 20);
  IoResult total;
  while (true) {
    IoResult r = src.Read(buf);
    // Bytes before the error: a read may return both.
    if (r.n > 0) {
      IoResult w = dst.Write(std::span<const char>(buf.data(), static_cast<size_t>(r.n)));
      total.n += w.n;
      if (!w.err.ok()) {
        total.err = w.err;
        return total;
      }
      if (w.n != r.n) {
        total.err = Error::New("short write");
        return total;
      }
    }
    if (!r.err.ok()) {
      if (!(r.err == Eof())) total.err = r.err;
      return total;
    }
  }
}

}  // namespace platform::fs
