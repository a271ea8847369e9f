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
#include "cli/child_process.h"
#include "cli/convert_summary.h"
#include "cli/global_records_check.h"
#include "cli/terminal_output.h"
#include "talvern.h"

#ifndef TALVERN_PYTHON_PROGRAM
#define TALVERN_PYTHON_PROGRAM "python3"
#endif
#ifndef TALVERN_PYTHON_MODULE_DIR
#define TALVERN_PYTHON_MODULE_DIR ""
#endif

namespace tv::cli {

namespace {

// The package's helper module, run with python3 -m; it reports on its
// standard output.
const char* const kHelperModule = "talvern._scheduler";

constexpr int kHelperUsageStatus = 2;
constexpr int kHelperInterruptedStatus = 130;
constexpr int kExecFailedStatus = 127;

volatile sig_atomic_t interrupted = 0;

void on_interrupt(int) {
  interrupted = 1;
}

bool is_file(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// $TALVERN_PYTHON, else the interpreter the build was configured with.
std::string python_program() {
  if (const char* named = std::getenv("TALVERN_PYTHON"); named != nullptr && *named != '\0') {
    return named;
  }
  return TALVERN_PYTHON_PROGRAM;
}

// The directory that holds the talvern package: <build>/python beside
// <build>/bin, or the installed module directory beside <prefix>/bin; empty
// when neither has it.
std::string module_directory() {
  const std::string bin = program_directory();
  std::vector<std::string> candidates = {bin + "/../python"};
  if (*TALVERN_PYTHON_MODULE_DIR != '\0') {
    candidates.push_back(bin + "/../" + TALVERN_PYTHON_MODULE_DIR);
  }
  for (const std::string& directory : candidates) {
    if (is_file(directory + "/talvern/__init__.py")) return directory;
  }
  return "";
}

// One report line of the helper: "message TEXT" or "done INDEX 0|1".
void handle_line(const std::string& line, std::vector<FileConversion>& files,
                 ProgressLine& progress) {
  static const std::string kMessage = "message ";
  static const std::string kDone = "done ";
  if (line.compare(0, kMessage.size(), kMessage) == 0) {
    progress.note(line.substr(kMessage.size()));
    return;
  }
  if (line.compare(0, kDone.size(), kDone) != 0) return;
  char* end = nullptr;
  const unsigned long index = std::strtoul(line.c_str() + kDone.size(), &end, 10);
  if (end == nullptr || *end != ' ' || index >= files.size()) return;
  FileConversion& file = files[index];
  if (file.outcome != FileOutcome::pending) return;
  file.outcome = std::strcmp(end + 1, "0") == 0 ? FileOutcome::converted : FileOutcome::failed;
  progress.file_done(file.bytes);
  progress.draw();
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

const char* names_name(int names) {
  switch (names) {
    case TALVERN_NAMES_STASH:
      return "stash";
    case TALVERN_NAMES_SHORT:
      return "short";
    default:
      return "field";
  }
}

// The helper's argument vector: the module to run, the scheduler, the
// settings as NAME=VALUE by the module's names, "--" and the files.
std::vector<std::string> helper_arguments(const ConvertSettings& s) {
  std::vector<std::string> args = {python_program(), "-m", kHelperModule, s.scheduler};
  args.push_back("xml=" + s.shared.xml_path);
  args.push_back("globals_file=" + s.shared.globals_path);
  args.push_back("mode=" + std::to_string(s.shared.mode));
  args.push_back(std::string("cf=") + (s.shared.cf ? "1" : "0"));
  if (s.shared.cf) args.push_back(std::string("names=") + names_name(s.shared.names));
  args.push_back(std::string("output_format=") + format_name(s.shared.format));
  if (s.shared.deflate >= 0) args.push_back("deflate=" + std::to_string(s.shared.deflate));
  if (!s.shared.land_mask_path.empty()) args.push_back("land_mask=" + s.shared.land_mask_path);
  if (!s.output_dir.empty()) args.push_back("output_dir=" + s.output_dir);
  args.push_back("history=" + s.history);
  args.push_back("--");
  args.insert(args.end(), s.inputs.begin(), s.inputs.end());
  return args;
}

// This process's environment with the package's directory first on
// PYTHONPATH, so that the interpreter imports the package found beside the
// program (empty directory: the interpreter's own path, unchanged).
std::vector<std::string> helper_environment(const std::string& directory) {
  static const std::string kPath = "PYTHONPATH=";
  std::vector<std::string> environment;
  std::string path;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, kPath.c_str(), kPath.size()) == 0) {
      path = *entry + kPath.size();
    } else {
      environment.push_back(*entry);
    }
  }
  if (!directory.empty()) path = path.empty() ? directory : directory + ":" + path;
  if (!path.empty() || std::getenv("PYTHONPATH") != nullptr) environment.push_back(kPath + path);
  return environment;
}

}  // namespace

int run_on_scheduler(const ConvertSettings& run) {
  warn_about_unwritten_global_records(run.shared.globals_path);

  std::vector<FileConversion> files = planned_conversions(run);
  ProgressLine progress = progress_over(files, run.quiet);

  const std::vector<std::string> args = helper_arguments(run);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::vector<std::string> environment = helper_environment(module_directory());
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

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
    execvpe(argv[0], argv.data(), envp.data());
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
  const int status = wait_for_child(pid);
  progress.clear();
  sigaction(SIGINT, &previous, nullptr);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const int helper_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (helper_status == kHelperUsageStatus || helper_status == kExecFailedStatus) return 2;
  const bool was_interrupted = interrupted != 0 || helper_status == kHelperInterruptedStatus ||
                               (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
  if (helper_status != 0 && !was_interrupted) {
    std::fprintf(stderr, "talvern convert: the scheduler helper %s\n",
                 how_it_ended(status).c_str());
  }
  if (!run.quiet) print_convert_summary(files, seconds, was_interrupted ? "Interrupted" : "");
  std::fflush(stdout);
  return convert_exit_status(files, was_interrupted);
}

}  // namespace tv::cli
