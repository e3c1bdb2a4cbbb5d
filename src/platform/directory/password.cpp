// Argon2id password strings through libsodium.
#include "platform/directory/password.h"

#include <sodium.h>

namespace plat::directory {

namespace {

bool Ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

STATUS PasswordHash(std::string_view password, std::string* stored) {
  if (!stored || !Ready()) return ERR_DIR_HASH;
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
    return ERR_DIR_HASH;
  stored->assign(out);
  return NOERROR;
}

bool PasswordVerify(std::string_view stored, std::string_view password) {
  if (!Ready() || stored.empty() || stored.size() >= crypto_pwhash_STRBYTES) return false;
  char text[crypto_pwhash_STRBYTES] = {};
  stored.copy(text, stored.size());
  return crypto_pwhash_str_verify(text, password.data(), password.size()) == 0;
}

}  // namespace plat::directory
