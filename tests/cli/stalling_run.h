// Holds the children of talvern convert mid-conversion: each child waits in
// opening the global-attributes file, after it has mapped its input, until
// the test opens a named pipe's other end (the program runs with the
// preloaded stall_shim.cpp, which makes it wait). The children
// are found, with the inputs they convert, through /proc, where a process
// that ends while it is read is simply not there.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "tests/cli/run_program.h"
#include "tests/support/test_files.h"

namespace tv::cli_test {

inline std::string real_path(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

// The directory with copies of the sample under names, an empty globals
// file and a named pipe "globals.fifo" for the children to wait on.
struct StallingRun {
  testing_support::TempDir dir;
  std::vector<std::string> names;
  explicit StallingRun(std::vector<std::string> input_names) : names(std::move(input_names)) {
    for (const std::string& name : names) copy_sample(dir, name);
    if (mkfifo(dir.file("globals.fifo").c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    testing_support::write_text(dir.file("globals.txt"), "");
  }
  std::vector<std::string> args(const std::string& jobs) const {
    std::vector<std::string> a = {"convert", "-j", jobs, "-g", "globals.txt"};
    a.insert(a.end(), names.begin(), names.end());
    return a;
  }
  // The environment that makes the children wait.
  std::map<std::string, std::string> environment() const {
    const char* given = std::getenv("ASAN_OPTIONS");
    return {
        {"LD_PRELOAD", TALVERN_STALL_SHIM},
        {"TALVERN_TEST_STALL_ON", "globals.txt"},
        {"TALVERN_TEST_STALL_FIFO", dir.file("globals.fifo")},
        // The sanitizer's runtime would otherwise insist on coming first.
        {"ASAN_OPTIONS", std::string(given != nullptr ? given : "") + ":verify_asan_link_order=0"}};
  }
  std::set<std::string> files() const {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      found.insert(entry.path().filename().string());
    return found;
  }
  // Lets one waiting child read an empty globals file.
  void release_one() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      const int fd = open(dir.file("globals.fifo").c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
};

// From its start to its end, lets every child that waits on the run's pipe,
// or comes to wait on it, read an empty globals file.
struct ReleasingAll {
  std::atomic<bool> done{false};
  std::thread opener;
  explicit ReleasingAll(const StallingRun& run)
      : opener([this, fifo = run.dir.file("globals.fifo")] {
          while (!done) {
            const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        }) {}
  ~ReleasingAll() {
    done = true;
    opener.join();
  }
  ReleasingAll(const ReleasingAll&) = delete;
  ReleasingAll& operator=(const ReleasingAll&) = delete;
};

// What the file name of /proc/PID holds, or nothing once the process has
// gone, which it may do at any point of the reading (ENOENT or ESRCH).
inline std::optional<std::string> proc_file(pid_t pid, const char* name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno != EINTR) break;
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  if (n < 0) return std::nullopt;
  return text;
}

// The running (not ended) processes whose parent is parent, from /proc.
inline std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> children;
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    const std::optional<std::string> text = proc_file(pid, "stat");
    if (!text) continue;
    const std::size_t after_name = text->rfind(')');
    if (after_name == std::string::npos) continue;
    std::istringstream rest(text->substr(after_name + 1));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && state != 'Z') children.push_back(pid);
  }
  return children;
}

// The input among run.names that the process has mapped, or "".
inline std::string mapped_input(pid_t pid, const StallingRun& run) {
  const std::optional<std::string> maps = proc_file(pid, "maps");
  if (!maps) return "";
  std::set<std::string> mapped;
  std::istringstream lines(*maps);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t slash = line.find('/');
    if (slash != std::string::npos) mapped.insert(line.substr(slash));
  }
  for (const std::string& name : run.names) {
    if (mapped.count(real_path(run.dir.file(name))) > 0) return name;
  }
  return "";
}

struct HeldChild {
  pid_t pid;
  std::string input;
};

// Waits until count children of program have mapped their inputs (and so
// wait on the pipe, or soon will); stops waiting after a minute.
inline std::vector<HeldChild> held_children(pid_t program, std::size_t count,
                                            const StallingRun& run) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<HeldChild> held;
    for (pid_t child : children_of(program)) {
      const std::string input = mapped_input(child, run);
      if (!input.empty()) held.push_back({child, input});
    }
    if (held.size() >= count) return held;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return {};
}

}  // namespace tv::cli_test
