// Runs a shell command for a test and gives back what it printed (standard error included) and,
// when asked, its exit status.
#pragma once
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <string>

namespace qvtest {

inline std::string Shell(const std::string& command, int* status = nullptr) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen((command + " 2>&1").c_str(), "r"), ::pclose);
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
  const int rc = ::pclose(p.release());
  if (status) *status = WEXITSTATUS(rc);
  return out;
}

}  // namespace qvtest
