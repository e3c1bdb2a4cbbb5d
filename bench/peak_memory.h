// Peak resident memory a piece of work adds, read from /proc/self/status after resetting the peak.
#pragma once
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

// Peak resident memory added by `work`: the peak is reset first (clear_refs 5), then read back.
inline long PeakGrowthKb(const std::function<void()>& work) {
  const auto read = [](const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return 0L;
  };
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = read("VmRSS:");
  work();
  return read("VmHWM:") - before;
}
