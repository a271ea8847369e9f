// Converts each named fields file in a child process of its own, so that a
// file that makes the netCDF library end its process costs only that file,
// and so that -j N files can be converted at once (the netCDF library is not
// thread-safe). The library's lines on standard error are relayed unchanged;
// on a terminal a progress line is kept below them.
#include "cli/convert_command.h"

#include <glob.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/bundled_files.h"
#include "cli/scheduler_run.h"
#include "talvern.h"

namespace tv::cli {

const char* const kConvertHelp =
    "Usage: talvern convert FILE... [--xml F] [--globals F] [--mode 0|1|2] [-j N] [-q]\n"
    "\n"
    "Converts each UM fields file FILE into the netCDF file FILE.nc beside it.\n"
    "\n"
    "Options:\n"
    "  -x, --xml F       variable-metadata XML file (default: the bundled metadata.xml)\n"
    "  -g, --globals F   global-attributes file (default: the bundled, empty\n"
    "                    global_attributes.txt)\n"
    "  -m, --mode M      0: 32-bit floats on the full grid (default)\n"
    "                    1: 16-bit packed values without the 5-point rim\n"
    "                    2: 16-bit packed means of 3 x 3 blocks inside the rim\n"
    "  -j, --jobs N      convert N files at once, each in its own process (default 1)\n"
    "  -q, --quiet       print no progress line and no summary\n"
    "      --scheduler A send the files to the Dask scheduler at A (tcp://host:port or\n"
    "                    a scheduler file) instead of local processes\n"
    "  -h, --help        show this help\n"
    "\n"
    "The conversion's own messages appear on standard error as the library writes\n"
    "them. On a terminal a progress line shows the files and bytes done; a summary\n"
    "follows on standard output. Ctrl-C starts no more files and lets the running\n"
    "ones finish; a second Ctrl-C stops them too.\n"
    "\n"
    "Exit status: 0 when every file converted, 1 when any failed, 2 for bad usage.\n";

namespace {

struct ConvertSettings {
  std::vector<std::string> inputs;
  std::string xml_path;
  std::string globals_path;
  int mode = 0;
  int jobs = 1;
  bool quiet = false;
  std::string scheduler;  // --scheduler: the files go to a Dask cluster
};

enum class Outcome { pending, converted, failed, stopped };

struct Conversion {
  std::string input;
  std::int64_t bytes = 0;
  Outcome outcome = Outcome::pending;
};

// Ctrl-C once: start no more files and let the running ones finish; twice:
// stop the running ones too.
volatile sig_atomic_t interrupts = 0;

void on_interrupt(int) {
  interrupts = interrupts + 1;
}

void write_all(int fd, const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

int usage_error(const std::string& reason) {
  std::fprintf(stderr, "talvern convert: %s\nTry 'talvern convert --help'.\n", reason.c_str());
  return 2;
}

bool exists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

std::int64_t file_size(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)
             ? static_cast<std::int64_t>(status.st_size)
             : 0;
}

std::string size_text(std::int64_t bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(bytes));
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  }
  return text;
}

// The inputs in order, without repeats: a file named twice is converted once,
// so that two processes never write one output.
std::vector<std::string> distinct_inputs(const std::vector<std::string>& inputs) {
  std::vector<std::string> result;
  std::set<std::string> seen;
  for (const std::string& input : inputs) {
    char resolved[PATH_MAX];
    const std::string key = realpath(input.c_str(), resolved) != nullptr ? resolved : input;
    if (seen.insert(key).second) result.push_back(input);
  }
  return result;
}

// Either the settings, or the exit status of a usage error or of --help.
struct ParseOutcome {
  ConvertSettings settings;
  int exit_status = -1;  // -1: go on and convert
};

ParseOutcome parse_settings(const std::vector<std::string>& args) {
  static const std::vector<OptionSpec> kOptions = {
      {"xml", 'x', true},    {"globals", 'g', true}, {"mode", 'm', true},    {"jobs", 'j', true},
      {"quiet", 'q', false}, {"help", 'h', false},   {"scheduler", 0, true},
  };
  ParseOutcome outcome;
  std::string error;
  const auto parsed = parse_arguments(args, kOptions, error);
  if (!parsed) {
    outcome.exit_status = usage_error(error);
    return outcome;
  }
  if (parsed->has("help")) {
    std::fputs(kConvertHelp, stdout);
    outcome.exit_status = 0;
    return outcome;
  }
  ConvertSettings& s = outcome.settings;
  s.quiet = parsed->has("quiet");
  s.scheduler = parsed->value("scheduler").value_or("");
  if (const auto mode = parsed->value("mode")) {
    const auto value = parse_int(*mode, 0, 2);
    if (!value) {
      outcome.exit_status = usage_error("--mode must be 0, 1 or 2, not '" + *mode + "'");
      return outcome;
    }
    s.mode = *value;
  }
  if (const auto jobs = parsed->value("jobs")) {
    const auto value = parse_int(*jobs, 1, 1024);
    if (!value) {
      outcome.exit_status =
          usage_error("--jobs must be a whole number from 1 to 1024, not '" + *jobs + "'");
      return outcome;
    }
    s.jobs = *value;
  }
  if (parsed->operands.empty()) {
    outcome.exit_status = usage_error("no fields file given");
    return outcome;
  }
  s.inputs = distinct_inputs(parsed->operands);

  const auto xml = parsed->value("xml");
  const auto globals = parsed->value("globals");
  for (const auto& [name, path] : {std::pair{"--xml", xml}, std::pair{"--globals", globals}}) {
    if (path && !exists(*path)) {
      outcome.exit_status = usage_error(std::string(name) + " " + *path + ": no such file");
      return outcome;
    }
  }
  if (!xml || !globals) {
    const auto bundled = find_bundled_files();
    if (!bundled) {
      std::string searched;
      for (const std::string& d : bundled_search_path()) searched += "\n  " + d;
      std::fprintf(stderr,
                   "talvern convert: the bundled metadata.xml and global_attributes.txt are not "
                   "in any of:%s\nGive both --xml and --globals, or set TALVERN_DATA_DIR.\n",
                   searched.c_str());
      outcome.exit_status = 1;
      return outcome;
    }
    s.xml_path = xml ? *xml : bundled->metadata_xml;
    s.globals_path = globals ? *globals : bundled->global_attributes;
  } else {
    s.xml_path = *xml;
    s.globals_path = *globals;
  }
  return outcome;
}

// The progress line on a terminal: rewritten in place, cleared before any
// other line is written and at the end.
struct Progress {
  bool enabled = false;
  std::size_t total_files = 0;
  std::int64_t total_bytes = 0;
  std::size_t done_files = 0;
  std::int64_t done_bytes = 0;
  std::size_t running = 0;
  bool shown = false;

  void draw() {
    if (!enabled) return;
    std::string line = "\r\033[Ktalvern: " + std::to_string(done_files) + " of " +
                       std::to_string(total_files) + " files, " + size_text(done_bytes) + " of " +
                       size_text(total_bytes);
    if (running > 0) line += " (" + std::to_string(running) + " converting)";
    write_all(STDERR_FILENO, line);
    shown = true;
  }
  void clear() {
    if (!shown) return;
    write_all(STDERR_FILENO, "\r\033[K");
    shown = false;
  }
};

struct Job {
  std::size_t index = 0;
  pid_t pid = -1;
  int messages = -1;    // read end of the child's standard error
  std::string pending;  // a line not yet complete
};

// In the child: convert one file with standard error sent to the pipe. The
// child ignores Ctrl-C, which reaches the whole process group, so that its
// file is finished unless the parent stops it.
[[noreturn]] void convert_in_child(const ConvertSettings& s, const std::string& input,
                                   int message_fd) {
  signal(SIGINT, SIG_IGN);
  dup2(message_fd, STDERR_FILENO);
  close(message_fd);
  const int result = talvern(input.c_str(), s.xml_path.c_str(), s.globals_path.c_str(), s.mode);
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(result == 0 ? 0 : 1);
}

// Copies what a child wrote to our standard error, whole lines at a time so
// the progress line can be cleared first. Returns false at end of input.
bool relay_messages(Job& job, Progress& progress) {
  char buffer[4096];
  const ssize_t n = read(job.messages, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) {
    if (!job.pending.empty()) {
      progress.clear();
      write_all(STDERR_FILENO, job.pending + (progress.enabled ? "\n" : ""));
      job.pending.clear();
    }
    return false;
  }
  job.pending.append(buffer, static_cast<std::size_t>(n));
  const std::size_t last_newline = job.pending.rfind('\n');
  if (last_newline != std::string::npos) {
    progress.clear();
    write_all(STDERR_FILENO, job.pending.substr(0, last_newline + 1));
    job.pending.erase(0, last_newline + 1);
    progress.draw();
  }
  return true;
}

// Removes what a conversion stopped by us left behind: the library writes
// the output as FILE.nc.part-XXXXXXXXXXXX and renames it when complete.
void remove_partial_output(const std::string& input) {
  const std::string pattern = input + ".nc.part-????????????";
  glob_t found{};
  if (glob(pattern.c_str(), GLOB_NOSORT, nullptr, &found) == 0) {
    for (std::size_t i = 0; i < found.gl_pathc; ++i) std::remove(found.gl_pathv[i]);
  }
  globfree(&found);
}

// Waits for a child whose messages have ended.
Outcome finish_child(const Job& job, const std::string& input, bool stopped_by_us,
                     Progress& progress) {
  int status = 0;
  while (waitpid(job.pid, &status, 0) < 0 && errno == EINTR) {
  }
  close(job.messages);
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? Outcome::converted : Outcome::failed;
  if (stopped_by_us) {
    remove_partial_output(input);
    return Outcome::stopped;
  }
  progress.clear();
  if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "talvern convert: the conversion of %s ended with signal %d (%s)\n",
                 input.c_str(), WTERMSIG(status), strsignal(WTERMSIG(status)));
  }
  return Outcome::failed;
}

void print_summary(const std::vector<Conversion>& conversions, double seconds,
                   bool was_interrupted) {
  std::size_t converted = 0;
  std::int64_t bytes = 0;
  std::size_t not_converted = 0;
  for (const Conversion& c : conversions) {
    if (c.outcome == Outcome::converted) {
      ++converted;
      bytes += c.bytes;
    }
    if (c.outcome == Outcome::pending || c.outcome == Outcome::stopped) ++not_converted;
  }
  char timing[64];
  std::snprintf(timing, sizeof timing, seconds < 10 ? "%.2f s" : "%.1f s", seconds);
  if (conversions.size() == 1 && converted == 1) {
    std::printf("Converted %s to %s.nc (%s in %s).\n", conversions[0].input.c_str(),
                conversions[0].input.c_str(), size_text(bytes).c_str(), timing);
    return;
  }
  std::printf("Converted %zu of %zu files (%s) in %s.\n", converted, conversions.size(),
              size_text(bytes).c_str(), timing);
  bool heading = false;
  for (const Conversion& c : conversions) {
    if (c.outcome == Outcome::failed) {
      if (!heading) std::printf("Failed:\n");
      heading = true;
      std::printf("  %s\n", c.input.c_str());
    }
  }
  if (was_interrupted) std::printf("Interrupted: %zu files not converted.\n", not_converted);
}

int convert_all(const ConvertSettings& s) {
  std::vector<Conversion> conversions;
  Progress progress;
  progress.enabled = !s.quiet && isatty(STDERR_FILENO);
  for (const std::string& input : s.inputs) {
    conversions.push_back({input, file_size(input)});
    progress.total_bytes += conversions.back().bytes;
  }
  progress.total_files = conversions.size();

  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  sigaction(SIGINT, &action, &previous);

  const auto start = std::chrono::steady_clock::now();
  std::vector<Job> running;
  std::size_t next = 0;
  bool stopping = false;  // after the first Ctrl-C
  bool stopped = false;   // after the second
  progress.draw();
  while ((next < conversions.size() && interrupts == 0) || !running.empty()) {
    if (interrupts > 0 && !stopping) {
      stopping = true;
      progress.clear();
      const std::string what = running.size() == 1
                                   ? std::string("the conversion")
                                   : "the " + std::to_string(running.size()) + " conversions";
      std::fprintf(stderr,
                   "talvern convert: interrupted; finishing %s in progress (Ctrl-C again stops "
                   "at once)\n",
                   what.c_str());
      progress.draw();
    }
    if (interrupts > 1 && !stopped) {
      stopped = true;
      for (const Job& job : running) kill(job.pid, SIGKILL);
    }
    while (interrupts == 0 && next < conversions.size() &&
           running.size() < static_cast<std::size_t>(s.jobs)) {
      int fds[2];
      if (pipe(fds) != 0) break;
      std::fflush(stdout);
      std::fflush(stderr);
      const pid_t pid = fork();
      if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        break;
      }
      if (pid == 0) {
        close(fds[0]);
        for (const Job& other : running) close(other.messages);
        convert_in_child(s, conversions[next].input, fds[1]);
      }
      close(fds[1]);
      running.push_back({next, pid, fds[0], {}});
      ++next;
      progress.running = running.size();
      progress.draw();
    }
    if (running.empty()) {
      if (next < conversions.size() && interrupts == 0) {
        std::fprintf(stderr, "talvern convert: cannot start a process: %s\n", std::strerror(errno));
        break;
      }
      continue;
    }
    std::vector<pollfd> fds;
    for (const Job& job : running) fds.push_back({job.messages, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) continue;  // EINTR: look at the flag again
    for (std::size_t k = fds.size(); k-- > 0;) {
      if (fds[k].revents == 0) continue;
      Job& job = running[k];
      if (relay_messages(job, progress)) continue;
      Conversion& c = conversions[job.index];
      c.outcome = finish_child(job, c.input, stopped, progress);
      ++progress.done_files;
      progress.done_bytes += c.bytes;
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(k));
      progress.running = running.size();
      progress.draw();
    }
  }
  progress.clear();
  sigaction(SIGINT, &previous, nullptr);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  if (!s.quiet) print_summary(conversions, seconds, interrupts > 0);
  std::fflush(stdout);
  for (const Conversion& c : conversions) {
    if (c.outcome != Outcome::converted) return 1;
  }
  return 0;
}

}  // namespace

int run_convert_command(const std::vector<std::string>& args) {
  const ParseOutcome outcome = parse_settings(args);
  if (outcome.exit_status >= 0) return outcome.exit_status;
  const ConvertSettings& s = outcome.settings;
  if (!s.scheduler.empty()) {
    return run_on_scheduler(
        {s.scheduler,
         s.inputs,
         {{"xml", s.xml_path}, {"globals", s.globals_path}, {"mode", std::to_string(s.mode)}},
         s.quiet});
  }
  return convert_all(s);
}

}  // namespace tv::cli
