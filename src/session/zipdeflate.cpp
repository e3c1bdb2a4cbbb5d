// The archive writer's deflate stream: made once per archive with the parameters minizip gives its own
// stream for a deflated member (default level, raw deflate with a 32 KB window, memory level 8, default
// strategy), reset for each member, and run over the member's pieces as minizip runs it (each piece
// without flushing, then a finish), so that the compressed bytes are the same. Making and freeing the
// stream's ~270 KB of tables for every member cost more than compressing a small member.
#include "session/zipdeflate.h"

#include <algorithm>
#include <limits>

#include "platform/charset/utf8.h"

namespace {

// minizip's memory level for deflated members.
#ifdef DEF_MEM_LEVEL
constexpr int kMemLevel = DEF_MEM_LEVEL;
#else
constexpr int kMemLevel = 8;
#endif

// First size of the member's output buffer (it doubles as a larger member needs).
constexpr std::size_t kFirstOutput = 16384;

// Bit 11 of a member's general-purpose flags: the name and comment are UTF-8.
constexpr uLong kZipUtf8Name = 0x800;

}  // namespace

uLong ZipNameFlags(const char* name) {
  if (!name) return 0;
  bool beyond_ascii = false;
  for (const auto* s = reinterpret_cast<const unsigned char*>(name); *s;) {
    if (*s < 0x80) {
      ++s;
      continue;
    }
    const std::size_t n = plat::charset::Utf8SequenceLength(reinterpret_cast<const char*>(s));
    if (n == 0) return 0;
    beyond_ascii = true;
    s += n;
  }
  return beyond_ascii ? kZipUtf8Name : 0;
}

ZipDeflater::~ZipDeflater() {
  if (made_) deflateEnd(&stream_);
}

int ZipDeflater::Begin(const char* entry_name, const zip_fileinfo& info) {
  open_ = false;
  int rc = Z_OK;
  if (made_) {
    rc = deflateReset(&stream_);
  } else {
    stream_ = z_stream{};
    rc = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, kMemLevel, Z_DEFAULT_STRATEGY);
    made_ = rc == Z_OK;
  }
  if (rc != Z_OK) return rc;
  name_.assign(entry_name);
  info_ = info;
  crc_ = crc32(0L, Z_NULL, 0);
  size_ = 0;
  used_ = 0;
  open_ = true;
  return Z_OK;
}

int ZipDeflater::Run(int flush) {
  for (;;) {
    if (used_ == out_.size()) out_.resize(std::max(kFirstOutput, out_.size() * 2));
    const std::size_t room = std::min<std::size_t>(out_.size() - used_, std::numeric_limits<uInt>::max());
    stream_.next_out = out_.data() + used_;
    stream_.avail_out = static_cast<uInt>(room);
    const int rc = deflate(&stream_, flush);
    used_ += room - stream_.avail_out;
    if (flush == Z_FINISH) {
      if (rc == Z_STREAM_END) return Z_OK;
      if (rc != Z_OK && rc != Z_BUF_ERROR) return rc;
    } else {
      if (rc != Z_OK) return rc;
      if (stream_.avail_in == 0) return Z_OK;
    }
  }
}

int ZipDeflater::Write(const void* bytes, std::size_t length) {
  if (!open_) return Z_STREAM_ERROR;
  if (length == 0) return Z_OK;
  const auto* in = static_cast<const Bytef*>(bytes);
  // zlib counts a piece in uInt: a longer one goes in as several, which deflate without flushing treats
  // as one.
  while (length > 0) {
    const auto piece = static_cast<uInt>(std::min<std::size_t>(length, std::numeric_limits<uInt>::max()));
    crc_ = crc32(crc_, in, piece);
    size_ += piece;
    stream_.next_in = const_cast<Bytef*>(in);
    stream_.avail_in = piece;
    if (const int rc = Run(Z_NO_FLUSH); rc != Z_OK) return rc;
    in += piece;
    length -= piece;
  }
  return Z_OK;
}

int ZipDeflater::Finish(zipFile writer) {
  if (!open_) return ZIP_PARAMERROR;
  open_ = false;
  stream_.next_in = nullptr;
  stream_.avail_in = 0;
  if (const int rc = Run(Z_FINISH); rc != Z_OK) return rc;
  // minizip marks a member whose data deflate judged to be text in the central directory's internal
  // attributes; a raw member keeps what the header fields say, so the mark is put there.
  zip_fileinfo info = info_;
  if (stream_.data_type == Z_TEXT) info.internal_fa = Z_TEXT;
  int rc = zipOpenNewFileInZip4(writer, name_.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                Z_DEFAULT_COMPRESSION, 1, -MAX_WBITS, kMemLevel, Z_DEFAULT_STRATEGY, nullptr, 0, 0,
                                ZipNameFlags(name_.c_str()));
  for (std::size_t at = 0; rc == ZIP_OK && at < used_;) {
    const auto piece = static_cast<unsigned>(std::min<std::size_t>(used_ - at, std::numeric_limits<unsigned>::max()));
    rc = zipWriteInFileInZip(writer, out_.data() + at, piece);
    at += piece;
  }
  const int closed = zipCloseFileInZipRaw(writer, static_cast<uLong>(size_), crc_);
  return rc != ZIP_OK ? rc : closed;
}
