// Login against names.nsf with a short-lived cache of verified credentials.
#include "host/directory_login.h"

#include <sodium.h>

#include <cstring>
#include <string>

#include "platform/directory/password.h"
#include "platform/core/text.h"
#include "platform/directory/users.h"
#include "platform/nsf/acl.h"
#include "platform/nsf/database.h"

namespace qvhost {

namespace {
constexpr std::size_t kMaxCacheEntries = 100000;

// The authenticator whose request runs on this thread, and whether that request looked at the directory.
thread_local const DirectoryAuthenticator* t_request = nullptr;
thread_local bool t_looked = false;

// The names list of no login is "Anonymous" alone whatever the directory holds (the groups are not read
// for it): it needs no look at names.nsf.
bool IsAnonymous(std::string_view canonical) {
  canonical = plat::TrimView(canonical);
  return canonical.empty() || plat::EqualsNoCase(canonical, plat::nsf::kAnonymous);
}

// A stored form of a random password, made once with the same parameters as every stored password:
// verifying against it costs what a known user's check costs, and matches nothing anybody can send.
const std::string& DummyHash() {
  static const std::string hash = [] {
    unsigned char secret[32];
    randombytes_buf(secret, sizeof secret);
    char hex[sizeof secret * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, secret, sizeof secret);
    std::string stored;
    plat::directory::PasswordHash(hex, &stored);
    return stored;
  }();
  return hash;
}
}  // namespace

DirectoryAuthenticator::DirectoryAuthenticator(std::chrono::seconds lifetime) : lifetime_(lifetime) {
  if (sodium_init() < 0) std::abort();
  randombytes_buf(secret_.data(), secret_.size());
  stamp_ = plat::directory::DirectoryChangeStamp();
  (void)DummyHash();  // made now rather than in the first refused login
}

std::size_t DirectoryAuthenticator::KeyHash::operator()(const Key& k) const {
  std::size_t h;
  std::memcpy(&h, k.data(), sizeof h);
  return h;
}

DirectoryAuthenticator::Key DirectoryAuthenticator::KeyOf(std::string_view login, std::string_view password) const {
  Key key{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, secret_.data(), secret_.size(), key.size());
  const std::uint64_t login_size = login.size();  // the length keeps "ab"+"c" apart from "a"+"bc"
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(&login_size), sizeof login_size);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(login.data()), login.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(password.data()), password.size());
  crypto_generichash_final(&state, key.data(), key.size());
  return key;
}

void DirectoryAuthenticator::DropIfDirectoryChanged() {
  std::string stamp = plat::directory::DirectoryChangeStamp();
  if (stamp == stamp_) return;
  cache_.clear();
  names_.clear();
  stamp_ = std::move(stamp);
}

void DirectoryAuthenticator::BeginRequest() {
  t_request = this;
  t_looked = false;
}

void DirectoryAuthenticator::EndRequest() {
  if (t_request != this) return;
  t_request = nullptr;
  t_looked = false;
}

void DirectoryAuthenticator::LookOnce() {
  if (t_request == this && t_looked) return;
  DropIfDirectoryChanged();
  if (t_request == this) t_looked = true;
}

bool DirectoryAuthenticator::CacheLookup(std::string_view login, std::string_view password, std::string* canonical) {
  const Key key = KeyOf(login, password);
  std::lock_guard lock(mutex_);
  LookOnce();
  auto it = cache_.find(key);
  if (it == cache_.end()) return false;
  if (it->second.expires <= std::chrono::steady_clock::now()) {
    cache_.erase(it);
    return false;
  }
  *canonical = it->second.canonical;
  return true;
}

bool DirectoryAuthenticator::CacheHolds(std::string_view login, std::string_view password) {
  const Key key = KeyOf(login, password);
  std::lock_guard lock(mutex_);
  const auto it = cache_.find(key);
  return it != cache_.end() && it->second.expires > std::chrono::steady_clock::now();
}

LoginOutcome DirectoryAuthenticator::Verify(std::string_view login, std::string_view password,
                                            std::string* canonical) {
  std::string stamp;
  {
    std::lock_guard lock(mutex_);
    DropIfDirectoryChanged();
    stamp = stamp_;
  }
  plat::directory::Person person;
  if (plat::directory::DirectoryFindPerson(login, &person) != plat::NOERROR || person.canonical.empty()) {
    // An unknown name costs one verification too, so that the time of a refusal does not tell which
    // names exist.
    (void)plat::directory::PasswordVerify(DummyHash(), password);
    return LoginOutcome::Refused;
  }
  // Runs on the calling worker thread: at most one check per worker at a time.
  if (!plat::directory::PasswordVerify(person.password_hash, password)) return LoginOutcome::Refused;
  *canonical = person.canonical;
  std::lock_guard lock(mutex_);
  DropIfDirectoryChanged();
  if (stamp_ == stamp) {  // not remembered when names.nsf changed during the check
    if (cache_.size() >= kMaxCacheEntries) cache_.clear();
    cache_[KeyOf(login, password)] = Entry{person.canonical, std::chrono::steady_clock::now() + lifetime_};
  }
  return LoginOutcome::Accepted;
}

bool DirectoryAuthenticator::NamesList(std::string_view canonical, std::vector<std::string>* names) {
  if (IsAnonymous(canonical)) return plat::nsf::NamesListBuild(canonical, names) == plat::NOERROR;
  std::string stamp;
  {
    std::lock_guard lock(mutex_);
    LookOnce();
    if (auto it = names_.find(std::string(canonical)); it != names_.end()) {
      *names = it->second;
      return true;
    }
    stamp = stamp_;
  }
  if (plat::nsf::NamesListBuild(canonical, names) != plat::NOERROR) return false;
  std::lock_guard lock(mutex_);
  DropIfDirectoryChanged();
  if (stamp_ == stamp) {  // not remembered when names.nsf changed while it was built
    if (names_.size() >= kMaxCacheEntries) names_.clear();
    names_[std::string(canonical)] = *names;
  }
  return true;
}

}  // namespace qvhost
