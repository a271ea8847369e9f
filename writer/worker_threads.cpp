// The threads a conversion's parallel work may use, and a loop split
// between them.
#include "writer/worker_threads.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

namespace tv {

unsigned worker_threads(int requested) {
  if (requested > 0) return static_cast<unsigned>(std::min(requested, 1024));
  if (const char* text = std::getenv("TALVERN_THREADS")) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno == 0 && end != text && *end == '\0' && value > 0) {
      return static_cast<unsigned>(std::min(value, 1024L));
    }
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? cores : 1;
}

void for_each_part(std::size_t count, unsigned threads, std::size_t least,
                   const std::function<void(std::size_t, std::size_t)>& part) {
  least = std::max<std::size_t>(least, 1);
  const std::size_t ranges = (count + least - 1) / least;
  const std::size_t parts = std::max<std::size_t>(1, std::min<std::size_t>(threads, count / least));
  if (parts <= 1) {
    if (count > 0) part(0, count);
    return;
  }
  // Each thread takes the next range of least items until none is left, so
  // a thread that the machine's other work holds back takes fewer of them
  // rather than holding up the rest.
  std::atomic<std::size_t> next{0};
  auto take = [&] {
    for (std::size_t k = next++; k < ranges; k = next++) {
      part(k * least, std::min(count, (k + 1) * least));
    }
  };
  std::vector<std::thread> started;
  for (std::size_t t = 1; t < parts; ++t) {
    try {
      started.emplace_back(take);
    } catch (...) {
      break;  // the rest on the caller's thread
    }
  }
  take();
  for (std::thread& thread : started) thread.join();
}

}  // namespace tv
