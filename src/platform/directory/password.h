// Internet passwords of the directory: stored as libsodium's Argon2id string (interactive limits), which
// carries its own salt and parameters, and checked against it.
#pragma once
#include <string>
#include <string_view>

#include "platform/core/status.h"

namespace plat::directory {

// The stored form of a password ("$argon2id$..."). ERR_DIR_HASH when it cannot be made.
STATUS PasswordHash(std::string_view password, std::string* stored);
// True when the password matches the stored form; false for any other stored text.
bool PasswordVerify(std::string_view stored, std::string_view password);

}  // namespace plat::directory
