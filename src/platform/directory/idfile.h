// The server's signing identity: an Ed25519 key pair and the identity's name, kept in the file named by
// NOTES.INI `QuorvelIdFile` (default "server.id" in the data directory; a relative name is taken in the
// data directory), readable by the owner only. The private key never leaves this module: callers get
// signature blocks and the public key. A signature block is the signer's name (16-bit length, bytes)
// followed by the 64-byte signature of the data.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/status.h"

namespace plat::directory {

inline constexpr std::size_t kSignatureSize = 64;
inline constexpr std::size_t kPublicKeySize = 32;

std::string IdFilePath();

// Makes a new key pair for `name` and writes the file (mode 0600). ERR_ID_FILE_EXISTS when it exists and
// `force` is false; ERR_ID_FILE_BAD when it cannot be written. The public key comes back in base64.
STATUS CreateIdFile(std::string_view name, bool force, std::string* public_key_base64);

// The name and base64 public key of the identity in the file. ERR_NO_SIGNING_KEY without the file.
STATUS ReadIdPublic(std::string* name, std::string* public_key_base64);

// Signs the data with the identity of the file. ERR_NO_SIGNING_KEY without the file (one log line names
// the setting); ERR_ID_FILE_BAD for a damaged file.
STATUS SignWithId(std::span<const std::uint8_t> data, std::vector<std::uint8_t>* block);

// True when the block is a signature of the data by the key; the signer's name goes to `signer`.
bool VerifySignatureBlock(std::span<const std::uint8_t> data, std::span<const std::uint8_t> block,
                          std::span<const std::uint8_t> public_key, std::string* signer);

}  // namespace plat::directory
