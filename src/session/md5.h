// MD5 digests (RFC 1321, computed by OpenSSL's EVP digest interface) as 32 lower-case hexadecimal
// characters: streaming through a context, one-shot digests of a buffer and of the image data behind an
// image header record, and digests of an image resource design note, of a file attachment and of the
// image data held in a CD-storage attachment.
//
// Every digest is limited to messages below 2^29 bytes (512 MiB): a buffer that long is refused, and a
// context fed that much answers ERR_DIGEST_INPUT_TOO_LARGE from MD5Final without a digest.
//
// Digest texts go into a caller's area of at least 33 bytes (32 digits and a NUL); a smaller area is
// refused with 257 and left untouched.
#pragma once
#include <cstdint>
#include <memory>
#include <span>

#include "platform/core/status.h"
#include "richtext/records/cdstorage_stream.h"

class LSXLsiSession;
struct cdrecord_info;
struct evp_md_ctx_st;

inline constexpr std::uint64_t kMD5InputLimit = std::uint64_t{1} << 29;
inline constexpr std::size_t kMD5TextSize = 33;

// The streaming state. MD5Init starts it; MD5Final finishes it and releases what it holds (the
// destructor does the same for a context that is never finished).
struct md5context_info {
  struct DigestFree {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, DigestFree> digest;
  std::uint64_t total = 0;  // bytes given to MD5Update
  // The CD-storage stream fields: where the attachment-image digest is in the stream it reads.
  cdstream_state stream;
};

// Starts (or restarts) a context; 257 for a null context, 263 when the digest cannot be set up.
plat::STATUS MD5Init(md5context_info* context);
// Adds n bytes (nothing for a context that was not started).
void MD5Update(md5context_info* context, const void* data, std::uint32_t n);
// Writes the digest text. 257 for a null or unstarted context or a short area; 263 when the digest
// cannot be finished; ERR_DIGEST_INPUT_TOO_LARGE (nothing written) when 2^29 bytes or more were given.
// The context is released either way and must be started again before further use.
plat::STATUS MD5Final(md5context_info* context, std::span<char> out);

// Digest of n bytes of memory; 257 for null data, n = 0 or a short area; ERR_DIGEST_INPUT_TOO_LARGE for
// n of 2^29 or more.
plat::STATUS MD5HexOfBuffer(const void* data, std::uint32_t n, std::span<char> out);
// Digest of the image data behind an image header record (signature 125, an optional signature 82
// record, segment records of signature 124): as many bytes as the image data size says, bytes the
// segments lack counted as zeros. 257 when the chain is not an image.
plat::STATUS MD5HexOfImageRecords(const cdrecord_info* header, std::span<char> out);
// Digest of the image of the image resource design note `name`: the lookup's, open's or connect's
// status when those fail; 546 when the note has no image data; 257 for a null name.
plat::STATUS MD5HexOfImageResource(LSXLsiSession* session, std::uint32_t db, const char* name, std::span<char> out);
// Digest of the contents of the note's file attachment `file_name` (same length, any case); 1028 when
// the note has none of that name. The decryption key is accepted for callers; the store seals nothing.
plat::STATUS MD5HexOfAttachment(std::uint32_t note, std::span<char> out, const char* file_name,
                                const std::uint8_t* decryption_key);
// Digest of the data of the image segment records (signature 124) of the CD-storage attachment
// `file_name`, in stream order; 257 for a stream that is not CD storage; 1028 when there is no such
// attachment.
plat::STATUS MD5HexOfAttachmentImage(std::uint32_t note, std::span<char> out, const char* file_name);

// The extraction sinks of the two attachment digests: the bytes of the next piece of the attachment.
plat::STATUS MD5UpdateCallback(std::span<const std::uint8_t> piece, md5context_info* context);
plat::STATUS MD5AttachmentImageCallback(std::span<const std::uint8_t> piece, md5context_info* context);
// The record step of the attachment-image digest: feeds the data of an image segment record.
plat::STATUS ScanAttachmentImageRecords(md5context_info* context, std::span<const std::uint8_t> record,
                                        std::uint16_t signature);
