// The supervisor of the worker processes: forking, readiness, restarts, signals and the final wait.
#include "host/supervisor.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unordered_map>
#include <vector>

namespace qvhost {

namespace {

using Clock = std::chrono::steady_clock;

int g_worker_core = -1;  // set in a worker process by StartWorker

// The cores the supervisor may run on, in order.
std::vector<int> AllowedCores() {
  std::vector<int> cores;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cores;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cores.push_back(c);
  return cores;
}

sigset_t SupervisorSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGCHLD);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Forks one worker; its pid, or -1.
pid_t StartWorker(const std::function<int(int)>& worker, int ready_fd, int close_fd, int core) {
  std::fflush(nullptr);
  const pid_t supervisor = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // A worker stops (as on SIGTERM: requests in flight finish) when its supervisor dies, however it
  // dies; one whose supervisor died before this line ran stops at once.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != supervisor) std::_Exit(0);
  if (close_fd >= 0) ::close(close_fd);
  g_worker_core = core;
  // The worker takes SIGINT and SIGTERM itself (it blocks them for its sigwait); SIGCHLD goes back to
  // normal for whatever it starts.
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  pthread_sigmask(SIG_UNBLOCK, &chld, nullptr);
  const int status = worker(ready_fd);
  std::fflush(nullptr);
  std::exit(status);
}

std::string HowItEnded(int status) {
  char text[64];
  if (WIFEXITED(status)) std::snprintf(text, sizeof text, "exit status %d", WEXITSTATUS(status));
  else if (WIFSIGNALED(status)) std::snprintf(text, sizeof text, "signal %d", WTERMSIG(status));
  else std::snprintf(text, sizeof text, "status %d", status);
  return text;
}

void StopAll(const std::unordered_map<pid_t, Clock::time_point>& live, int signal) {
  for (const auto& [pid, started] : live) ::kill(pid, signal);
}

void WaitAll(std::unordered_map<pid_t, Clock::time_point>* live) {
  while (!live->empty()) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, 0);
    if (pid < 0 && errno == EINTR) continue;
    if (pid < 0) break;
    live->erase(pid);
  }
}

}  // namespace

int Supervise(unsigned workers, const std::function<int(int ready_fd)>& worker, const std::function<void()>& ready) {
  const sigset_t signals = SupervisorSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::unordered_map<pid_t, Clock::time_point> live;
  // The core of each worker's slot (-1 for none) and the slot of each live worker.
  const std::vector<int> cores = AllowedCores();
  const bool pin = workers >= 2 && workers <= cores.size();
  std::unordered_map<pid_t, unsigned> slot_of;
  auto core_of = [&](unsigned slot) { return pin ? cores[slot] : -1; };

  // The first workers, each reporting once it listens.
  std::vector<int> pending;
  for (unsigned i = 0; i < workers; ++i) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) break;
    const pid_t pid = StartWorker(worker, pipe_fds[1], pipe_fds[0], core_of(i));
    ::close(pipe_fds[1]);
    if (pid < 0) {
      ::close(pipe_fds[0]);
      break;
    }
    live.emplace(pid, Clock::now());
    slot_of.emplace(pid, i);
    pending.push_back(pipe_fds[0]);
  }
  bool up = pending.size() == workers;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  for (int fd : pending) {
    char byte = 0;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{fd, POLLIN, 0};
      const int n = left > 0 ? ::poll(&p, 1, static_cast<int>(left)) : 0;
      if (n < 0 && errno == EINTR) continue;
      // A worker that ends before it listens closes its end without writing.
      if (n <= 0 || ::read(fd, &byte, 1) != 1) up = false;
      break;
    }
    ::close(fd);
  }
  if (!up) {
    StopAll(live, SIGTERM);
    WaitAll(&live);
    return 1;
  }
  ready();

  for (;;) {
    int signal = 0;
    if (sigwait(&signals, &signal) != 0) continue;
    if (signal == SIGINT || signal == SIGTERM) {
      std::fprintf(stderr, "quorvel-httpd: stopping %zu worker processes\n", live.size());
      StopAll(live, SIGTERM);
      WaitAll(&live);
      return 0;
    }
    // SIGCHLD: every worker that ended is logged and replaced.
    for (;;) {
      int status = 0;
      const pid_t pid = ::waitpid(-1, &status, WNOHANG);
      if (pid <= 0) break;
      const auto it = live.find(pid);
      if (it == live.end()) continue;
      const bool early = Clock::now() - it->second < std::chrono::seconds(1);
      live.erase(it);
      const auto slot_it = slot_of.find(pid);
      const unsigned slot = slot_it != slot_of.end() ? slot_it->second : 0;
      if (slot_it != slot_of.end()) slot_of.erase(slot_it);
      std::fprintf(stderr, "quorvel-httpd: worker process %d ended with %s; starting another\n",
                   static_cast<int>(pid), HowItEnded(status).c_str());
      // A worker that dies as soon as it starts is not restarted in a tight loop.
      if (early) std::this_thread::sleep_for(std::chrono::seconds(1));
      const pid_t fresh = StartWorker(worker, -1, -1, core_of(slot));
      if (fresh > 0) {
        live.emplace(fresh, Clock::now());
        slot_of.emplace(fresh, slot);
      }
    }
  }
}

int WorkerCore() { return g_worker_core; }

void KeepOnWorkerCore() {
  if (g_worker_core < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(g_worker_core, &set);
  // A core taken away meanwhile (the host's cores changed) leaves the thread where it may run.
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

}  // namespace qvhost
