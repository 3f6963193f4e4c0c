// A small ZIP writer for the native tests: stored or deflated entries, byte by byte, so a test
// can make exactly the archive it needs.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qvfstest {

// Builds a complete ZIP archive in a string. One pass over the entries appends each local header
// and payload to one string and the matching central directory record to another; the two are then
// joined and closed by the end record. Sizes, offsets and counts must fit the 32-bit and 16-bit
// fields, as no ZIP64 records are written.
struct Entry {
  std::string name;
  std::string data;
  bool deflate = false;
};

inline void put16(std::string &s, uint16_t v) { s += char(v & 0xff), s += char(v >> 8); }
// Low half first: 0x04034b50 comes out as the bytes 50 4b 03 04.
inline void put32(std::string &s, uint32_t v) {
  put16(s, uint16_t(v)), put16(s, uint16_t(v >> 16));
}

// Raw deflate data, as ZIP entries hold it.
inline std::string deflateRaw(const std::string &data) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // Room for the worst case lets a single Z_FINISH call complete; the string is then cut to
  // total_out.
  std::string out(deflateBound(&z, uLong(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::string zip(const std::vector<Entry> &entries) {
  std::string body, cd;
  for (const Entry &e : entries) {
    std::string payload = e.deflate ? deflateRaw(e.data) : e.data;
    // Taken over the uncompressed data, also for deflated entries.
    uint32_t crc =
        uint32_t(crc32(0, reinterpret_cast<const Bytef *>(e.data.data()), uInt(e.data.size())));
    uint16_t method = e.deflate ? 8 : 0;
    // Read before the header is appended, so it points at it: after a stored "x.txt" holding "hi"
    // the next offset is 30 + 5 + 2 = 37.
    uint32_t offset = uint32_t(body.size());
    put32(body, 0x04034b50), put16(body, 20), put16(body, 0), put16(body, method);
    put32(body, 0), put32(body, crc), put32(body, uint32_t(payload.size()));
    put32(body, uint32_t(e.data.size())), put16(body, uint16_t(e.name.size())), put16(body, 0);
    body += e.name + payload;
    put32(cd, 0x02014b50), put16(cd, 20), put16(cd, 20), put16(cd, 0), put16(cd, method);
    put32(cd, 0), put32(cd, crc), put32(cd, uint32_t(payload.size()));
    put32(cd, uint32_t(e.data.size())), put16(cd, uint16_t(e.name.size())), put16(cd, 0);
    put16(cd, 0), put16(cd, 0), put16(cd, 0), put32(cd, 0), put32(cd, offset);
    cd += e.name;
  }
  std::string z = body + cd;
  put32(z, 0x06054b50), put16(z, 0), put16(z, 0), put16(z, uint16_t(entries.size()));
  put16(z, uint16_t(entries.size())), put32(z, uint32_t(cd.size())),
      put32(z, uint32_t(body.size()));
  put16(z, 0);
  return z;
}

}  // namespace qvfstest
