// pool.h - runs jobs 0 .. count-1 on a few threads, each job exactly once,
// and returns when all are done.  Results go wherever the job writes them
// (by its index), so the order of the output never depends on the order in
// which the threads finish.
#ifndef TARVEL_CLI_POOL_H
#define TARVEL_CLI_POOL_H

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace tarvel_cli {

// The number of threads to use when the user does not say: the cores this
// process may run on (its CPU affinity, which a container or taskset may
// narrow), else the machine's.
inline unsigned default_threads() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
#endif
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

// Calls job(state, i) for every i < count on min(threads, count) threads
// (the calling thread among them), with one State per thread, made on the
// thread before its first job.  What a State holds must not change the
// results (which thread runs a job is not fixed).  A thread that cannot be
// started leaves its share to the others.
template <class State, class Job>
void run_jobs_with(std::size_t count, unsigned threads, Job &&job) {
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    State state;
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) job(state, i);
  };
  const std::size_t extra = std::min<std::size_t>(threads > 0 ? threads - 1 : 0, count > 0 ? count - 1 : 0);
  std::vector<std::thread> pool;
  pool.reserve(extra);
  for (std::size_t t = 0; t < extra; ++t) {
    try {
      pool.emplace_back(worker);
    } catch (...) {
      break;  // fewer threads; the work still gets done
    }
  }
  worker();
  for (std::thread &t : pool) t.join();
}

// The same without a state: job(i).
template <class Job>
void run_jobs(std::size_t count, unsigned threads, Job &&job) {
  struct None {};
  run_jobs_with<None>(count, threads, [&job](None &, std::size_t i) { job(i); });
}

}  // namespace tarvel_cli

#endif
