// The deflate side of an archive writer: one zlib stream that an archive keeps for every member it
// compresses (reset between members instead of set up and freed for each), and the member in progress,
// whose compressed bytes are handed to minizip as raw data when the member ends. The bytes are those
// minizip's own deflate would write: the same stream parameters, the same input pieces, the same flushes.
#pragma once
#include <minizip/zip.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The general-purpose flag bits of a member named `name`: bit 11 (the name is UTF-8) when the name holds
// characters beyond ASCII and is well-formed UTF-8, so that readers do not take it for code page 437;
// 0 otherwise.
uLong ZipNameFlags(const char* name);

class ZipDeflater {
 public:
  ZipDeflater() = default;
  ~ZipDeflater();
  ZipDeflater(const ZipDeflater&) = delete;
  ZipDeflater& operator=(const ZipDeflater&) = delete;

  // True between Begin and Finish.
  bool Open() const { return open_; }
  // Drops the member in progress without writing it (its writer is gone).
  void Abandon() { open_ = false; }

  // Starts a member with its name and header fields; a zlib status (Z_OK, or Z_MEM_ERROR when the
  // stream cannot be made).
  int Begin(const char* entry_name, const zip_fileinfo& info);
  // Compresses one piece of the member's data; a zlib status.
  int Write(const void* bytes, std::size_t length);
  // Ends the member and writes it through the minizip writer (header, raw deflate data, sizes and CRC);
  // a minizip or zlib status. The member is over whatever the result.
  int Finish(zipFile writer);

 private:
  // Runs deflate with `flush` until the input is used up (Z_NO_FLUSH) or the stream ends (Z_FINISH).
  int Run(int flush);

  z_stream stream_{};
  bool made_ = false;   // deflateInit2 succeeded: deflateEnd in the destructor
  bool open_ = false;
  std::string name_;
  zip_fileinfo info_{};
  uLong crc_ = 0;
  std::uint64_t size_ = 0;
  std::vector<Bytef> out_;  // compressed bytes of the member; kept at its largest size
  std::size_t used_ = 0;
};
