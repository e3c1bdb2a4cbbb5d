// The worker processes of quorvel-httpd: a supervisor forks N workers, each of which loads the filter
// and listens on the one address itself (SO_REUSEPORT), restarts a worker that dies (logging how it
// ended), passes SIGINT and SIGTERM on to every worker and waits until they have finished the requests
// in flight.
#pragma once
#include <functional>

namespace qvhost {

// Runs the supervisor in the calling process (which must not have started threads). `worker` runs in
// each child: it gets a descriptor to write one byte to once it listens (-1 for a restarted worker),
// serves until SIGINT or SIGTERM and returns the child's exit status. `ready` runs in the supervisor
// once every first worker listens. Returns the supervisor's exit status: 0 after a stop, 1 when a first
// worker did not come up.
// With two or more workers and no more of them than the cores the supervisor may run on, worker k keeps
// its serving threads (I/O and request threads) on the k-th of those cores, a restarted worker on the
// core of the one it replaces: a request then passes between the threads of one core instead of waking
// threads on others. Password checks and everything else of the process may run on any core.
int Supervise(unsigned workers, const std::function<int(int ready_fd)>& worker, const std::function<void()>& ready);

// The core the serving threads of this worker process are kept on; -1 when they run on any core (one
// worker, more workers than cores, or a process that is not a worker).
int WorkerCore();
// Keeps the calling thread on WorkerCore() (nothing when that is -1). Serving threads call it first.
void KeepOnWorkerCore();

}  // namespace qvhost
