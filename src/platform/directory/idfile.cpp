// The server's signing identity file and Ed25519 signatures through libsodium.
#include "platform/directory/idfile.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/core/bytes.h"
#include "platform/core/ini.h"
#include "platform/core/log.h"

namespace plat::directory {
namespace {

// File layout: magic, name length (16-bit), name, 64-byte secret key (which holds the public key too).
constexpr char kMagic[8] = {'Q', 'V', 'I', 'D', '0', '0', '0', '1'};
constexpr std::size_t kSecretSize = crypto_sign_SECRETKEYBYTES;
static_assert(crypto_sign_BYTES == kSignatureSize && crypto_sign_PUBLICKEYBYTES == kPublicKeySize);

bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

struct Identity {
  std::string name;
  std::uint8_t secret[kSecretSize] = {};
  ~Identity() { sodium_memzero(secret, sizeof secret); }
};

STATUS Load(Identity* id) {
  const std::string path = IdFilePath();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ERR_NO_SIGNING_KEY;
  std::vector<std::uint8_t> bytes(sizeof kMagic + 2 + 0xFFFF + kSecretSize);
  std::size_t held = 0;
  for (ssize_t n; held < bytes.size() && (n = ::read(fd, bytes.data() + held, bytes.size() - held)) > 0;)
    held += static_cast<std::size_t>(n);
  ::close(fd);
  if (held < sizeof kMagic + 2 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return ERR_ID_FILE_BAD;
  const std::size_t name_length = LoadU16(bytes.data() + sizeof kMagic);
  const std::size_t need = sizeof kMagic + 2 + name_length + kSecretSize;
  if (held != need) return ERR_ID_FILE_BAD;
  id->name.assign(reinterpret_cast<const char*>(bytes.data()) + sizeof kMagic + 2, name_length);
  std::memcpy(id->secret, bytes.data() + sizeof kMagic + 2 + name_length, kSecretSize);
  sodium_memzero(bytes.data(), bytes.size());
  return NOERROR;
}

std::string Base64(const std::uint8_t* bytes, std::size_t n) {
  std::string text(sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, n, sodium_base64_VARIANT_ORIGINAL);
  text.resize(std::strlen(text.c_str()));
  return text;
}

}  // namespace

std::string IdFilePath() {
  std::string name = IniGetString("QuorvelIdFile").value_or("");
  if (name.empty()) name = "server.id";
  if (name.front() == '/') return name;
  return IniDataDirectory() + "/" + name;
}

STATUS CreateIdFile(std::string_view name, bool force, std::string* public_key_base64) {
  if (!SodiumReady() || name.size() > 0xFFFF) return ERR_ID_FILE_BAD;
  const std::string path = IdFilePath();
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!force) return ERR_ID_FILE_EXISTS;
    if (!S_ISREG(st.st_mode)) return ERR_ID_FILE_BAD;  // never replace a directory or a link
  }
  Identity id;
  std::uint8_t pk[kPublicKeySize];
  crypto_sign_keypair(pk, id.secret);
  std::vector<std::uint8_t> bytes(kMagic, kMagic + sizeof kMagic);
  ByteWriter w(&bytes);
  w.U16(static_cast<std::uint16_t>(name.size()));
  w.Text(name);
  w.Bytes(std::span<const std::uint8_t>(id.secret, kSecretSize));
  // Written beside the file with mode 0600 from the start, then moved over it.
  const std::string temporary = path + ".new";
  ::unlink(temporary.c_str());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  if (ok) {
    ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
  }
  sodium_memzero(bytes.data(), bytes.size());
  if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return ERR_ID_FILE_BAD;
  }
  if (public_key_base64) *public_key_base64 = Base64(pk, sizeof pk);
  return NOERROR;
}

STATUS ReadIdPublic(std::string* name, std::string* public_key_base64) {
  if (!SodiumReady()) return ERR_ID_FILE_BAD;
  Identity id;
  if (STATUS s = Load(&id)) return s;
  std::uint8_t pk[kPublicKeySize];
  crypto_sign_ed25519_sk_to_pk(pk, id.secret);
  if (name) *name = id.name;
  if (public_key_base64) *public_key_base64 = Base64(pk, sizeof pk);
  return NOERROR;
}

STATUS SignWithId(std::span<const std::uint8_t> data, std::vector<std::uint8_t>* block) {
  if (!SodiumReady()) return ERR_ID_FILE_BAD;
  Identity id;
  if (STATUS s = Load(&id)) {
    if (s == ERR_NO_SIGNING_KEY) LogEvent(s, "No signing key: create one with nsf id create (setting QuorvelIdFile)");
    return s;
  }
  std::uint8_t signature[kSignatureSize];
  crypto_sign_detached(signature, nullptr, data.data(), data.size(), id.secret);
  block->clear();
  ByteWriter w(block);
  w.U16(static_cast<std::uint16_t>(std::min<std::size_t>(id.name.size(), 0xFFFF)));
  w.Text(std::string_view(id.name).substr(0, 0xFFFF));
  w.Bytes(std::span<const std::uint8_t>(signature, sizeof signature));
  return NOERROR;
}

bool VerifySignatureBlock(std::span<const std::uint8_t> data, std::span<const std::uint8_t> block,
                          std::span<const std::uint8_t> public_key, std::string* signer) {
  if (!SodiumReady() || block.size() < 2 || public_key.size() != kPublicKeySize) return false;
  const std::size_t name_length = LoadU16(block.data());
  if (block.size() != 2 + name_length + kSignatureSize) return false;
  if (signer) signer->assign(reinterpret_cast<const char*>(block.data()) + 2, name_length);
  return crypto_sign_verify_detached(block.data() + 2 + name_length, data.data(), data.size(), public_key.data()) == 0;
}

}  // namespace plat::directory
