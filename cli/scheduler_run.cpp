// talvern convert --scheduler: runs the Python module's scheduler helper in
// a child process, with the files and options as its argument vector (never
// through a shell), and turns its report lines into the progress line, the
// relayed messages, the summary and the exit status of a local run.
#include "cli/scheduler_run.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/bundled_files.h"
#include "cli/global_records_check.h"
#include "talvern.h"

#ifndef TALVERN_PYTHON_PROGRAM
#define TALVERN_PYTHON_PROGRAM "python3"
#endif
#ifndef TALVERN_PYTHON_MODULE_DIR
#define TALVERN_PYTHON_MODULE_DIR ""
#endif

namespace tv::cli {

namespace {

// The helper imports the module from the directory it is given (empty: from
// the interpreter's own path) and reports on its standard output.
const char* const kHelperCode =
    "import sys\n"
    "if sys.argv[1]: sys.path.insert(0, sys.argv[1])\n"
    "import talvern\n"
    "sys.exit(talvern._scheduler_command(sys.argv[2:]))\n";

constexpr int kHelperUsageStatus = 2;
constexpr int kHelperInterruptedStatus = 130;
constexpr int kExecFailedStatus = 127;

volatile sig_atomic_t interrupted = 0;

void on_interrupt(int) {
  interrupted = 1;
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

bool is_file(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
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

// $TALVERN_PYTHON, else the interpreter the build was configured with.
std::string python_program() {
  if (const char* named = std::getenv("TALVERN_PYTHON"); named != nullptr && *named != '\0') {
    return named;
  }
  return TALVERN_PYTHON_PROGRAM;
}

// The directory of talvern.py: <build>/python beside <build>/bin, or the
// installed module directory beside <prefix>/bin; empty when neither has it.
std::string module_directory() {
  const std::string bin = program_directory();
  std::vector<std::string> candidates = {bin + "/../python"};
  if (*TALVERN_PYTHON_MODULE_DIR != '\0') {
    candidates.push_back(bin + "/../" + TALVERN_PYTHON_MODULE_DIR);
  }
  for (const std::string& directory : candidates) {
    if (is_file(directory + "/talvern.py")) return directory;
  }
  return "";
}

enum class Outcome { pending, converted, failed };

struct File {
  std::string input;
  std::string output;
  std::int64_t bytes = 0;
  Outcome outcome = Outcome::pending;
};

// The progress line on a terminal, as in a local run.
struct Progress {
  bool enabled = false;
  std::size_t total_files = 0;
  std::int64_t total_bytes = 0;
  std::size_t done_files = 0;
  std::int64_t done_bytes = 0;
  bool shown = false;

  void draw() {
    if (!enabled) return;
    write_all(STDERR_FILENO, "\r\033[Ktalvern: " + std::to_string(done_files) + " of " +
                                 std::to_string(total_files) + " files, " + size_text(done_bytes) +
                                 " of " + size_text(total_bytes));
    shown = true;
  }
  void clear() {
    if (!shown) return;
    write_all(STDERR_FILENO, "\r\033[K");
    shown = false;
  }
};

// One report line of the helper: "message TEXT" or "done INDEX 0|1".
void handle_line(const std::string& line, std::vector<File>& files, Progress& progress) {
  static const std::string kMessage = "message ";
  static const std::string kDone = "done ";
  if (line.compare(0, kMessage.size(), kMessage) == 0) {
    progress.clear();
    write_all(STDERR_FILENO, line.substr(kMessage.size()) + "\n");
    progress.draw();
    return;
  }
  if (line.compare(0, kDone.size(), kDone) != 0) return;
  char* end = nullptr;
  const unsigned long index = std::strtoul(line.c_str() + kDone.size(), &end, 10);
  if (end == nullptr || *end != ' ' || index >= files.size()) return;
  File& file = files[index];
  if (file.outcome != Outcome::pending) return;
  file.outcome = std::strcmp(end + 1, "0") == 0 ? Outcome::converted : Outcome::failed;
  ++progress.done_files;
  progress.done_bytes += file.bytes;
  progress.draw();
}

void print_summary(const std::vector<File>& files, double seconds, bool was_interrupted) {
  std::size_t converted = 0;
  std::size_t pending = 0;
  std::int64_t bytes = 0;
  for (const File& f : files) {
    if (f.outcome == Outcome::converted) {
      ++converted;
      bytes += f.bytes;
    }
    if (f.outcome == Outcome::pending) ++pending;
  }
  char timing[64];
  std::snprintf(timing, sizeof timing, seconds < 10 ? "%.2f s" : "%.1f s", seconds);
  if (files.size() == 1 && converted == 1 && !was_interrupted) {
    std::printf("Converted %s to %s (%s in %s).\n", files[0].input.c_str(), files[0].output.c_str(),
                size_text(bytes).c_str(), timing);
    return;
  }
  std::printf("Converted %zu of %zu files (%s) in %s.\n", converted, files.size(),
              size_text(bytes).c_str(), timing);
  bool heading = false;
  for (const File& f : files) {
    if (f.outcome != Outcome::failed) continue;
    if (!heading) std::printf("Failed:\n");
    heading = true;
    std::printf("  %s\n", f.input.c_str());
  }
  if (was_interrupted) std::printf("Interrupted: %zu files not converted.\n", pending);
}

const char* format_name(int format) {
  switch (format) {
    case TALVERN_FORMAT_64BIT_OFFSET:
      return "64bit-offset";
    case TALVERN_FORMAT_NETCDF4:
      return "netcdf4";
    case TALVERN_FORMAT_NETCDF4_CLASSIC:
      return "netcdf4-classic";
    default:
      return "classic";
  }
}

// The helper's argument vector: the module's directory, the scheduler, the
// settings as NAME=VALUE by the module's names, "--" and the files.
std::vector<std::string> helper_arguments(const ConvertSettings& s) {
  std::vector<std::string> args = {python_program(), "-c", kHelperCode, module_directory(),
                                   s.scheduler};
  args.push_back("xml=" + s.xml_path);
  args.push_back("globals=" + s.globals_path);
  args.push_back("mode=" + std::to_string(s.mode));
  args.push_back(std::string("cf=") + (s.cf ? "1" : "0"));
  args.push_back(std::string("format=") + format_name(s.format));
  if (s.deflate >= 0) args.push_back("deflate=" + std::to_string(s.deflate));
  if (!s.land_mask_path.empty()) args.push_back("land_mask=" + s.land_mask_path);
  if (!s.output_dir.empty()) args.push_back("output_dir=" + s.output_dir);
  args.push_back("history=" + s.history);
  args.push_back("--");
  args.insert(args.end(), s.inputs.begin(), s.inputs.end());
  return args;
}

}  // namespace

int run_on_scheduler(const ConvertSettings& run) {
  warn_about_unwritten_global_records(run.globals_path);

  std::vector<File> files;
  Progress progress;
  progress.enabled = !run.quiet && isatty(STDERR_FILENO);
  for (std::size_t i = 0; i < run.inputs.size(); ++i) {
    files.push_back({run.inputs[i], run.outputs[i], file_size(run.inputs[i])});
    progress.total_bytes += files.back().bytes;
  }
  progress.total_files = files.size();

  const std::vector<std::string> args = helper_arguments(run);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int report[2];
  if (pipe(report) != 0) {
    std::fprintf(stderr, "talvern convert: cannot start the scheduler helper: %s\n",
                 std::strerror(errno));
    return 2;
  }
  // Ctrl-C reaches the helper too, which cancels the files not yet
  // converted; this process waits for its last report.
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  sigaction(SIGINT, &action, &previous);

  const auto start = std::chrono::steady_clock::now();
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) {
    std::fprintf(stderr, "talvern convert: cannot start the scheduler helper: %s\n",
                 std::strerror(errno));
    close(report[0]);
    close(report[1]);
    sigaction(SIGINT, &previous, nullptr);
    return 2;
  }
  if (pid == 0) {
    sigaction(SIGINT, &previous, nullptr);
    close(report[0]);
    dup2(report[1], STDOUT_FILENO);
    close(report[1]);
    execvp(argv[0], argv.data());
    const std::string line = "talvern convert: cannot run " + args[0] +
                             " for --scheduler: " + std::strerror(errno) + "\n";
    write_all(STDERR_FILENO, line);
    _exit(kExecFailedStatus);
  }
  close(report[1]);

  progress.draw();
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(report[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t newline;
    while ((newline = pending.find('\n')) != std::string::npos) {
      handle_line(pending.substr(0, newline), files, progress);
      pending.erase(0, newline + 1);
    }
  }
  close(report[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  progress.clear();
  sigaction(SIGINT, &previous, nullptr);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const int helper_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (helper_status == kHelperUsageStatus || helper_status == kExecFailedStatus) return 2;
  const bool was_interrupted = interrupted != 0 || helper_status == kHelperInterruptedStatus ||
                               (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
  if (helper_status != 0 && !was_interrupted) {
    if (WIFSIGNALED(status)) {
      std::fprintf(stderr, "talvern convert: the scheduler helper ended with signal %d (%s)\n",
                   WTERMSIG(status), strsignal(WTERMSIG(status)));
    } else {
      std::fprintf(stderr, "talvern convert: the scheduler helper ended with status %d\n",
                   helper_status);
    }
  }
  if (!run.quiet) print_summary(files, seconds, was_interrupted);
  std::fflush(stdout);
  if (was_interrupted) return 1;
  for (const File& f : files) {
    if (f.outcome != Outcome::converted) return 1;
  }
  return 0;
}

}  // namespace tv::cli
