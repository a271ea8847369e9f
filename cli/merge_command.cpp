// Merges the named files into one output in a child process, so that a file
// that makes the netCDF library end its process ends only the child. The
// library's lines on standard error are relayed, each about an input it
// could not read followed by the system's reason; on a terminal a progress
// line of the inputs read is kept below them.
#include "cli/merge_command.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/child_process.h"
#include "cli/shared_options.h"
#include "cli/terminal_output.h"
#include "talvern.h"

namespace tv::cli {

// Printed by 'talvern help merge' and also handed to parse_command_arguments, so the option table
// in parse_settings and this text have to be changed together.
const char* const kMergeHelp =
    "Usage: talvern merge -o OUT.nc FILE... [--xml F] [--globals F] [--mode 0|1|2]\n"
    "                     [--names field|stash|short | --plain] [--format FORMAT]\n"
    "                     [--deflate N] [--land-mask F] [--keep-going] [-q]\n"
    "                     [--include CODES] [--exclude CODES] [--mask-below-ground H]\n"
    "                     [--float64]\n"
    "\n"
    "Merges the UM fields files and PP files FILE... of a run into the one CF-1.8\n"
    "netCDF file OUT.nc: the output is what one file holding the fields of every FILE, in\n"
    "the order given, converts to, with the header of the first FILE. Fields of one\n"
    "STASH code and level set on one grid become one variable over all times.\n"
    "\n"
    "Options:\n"
    "  -o, --output OUT      the merged netCDF file (required; not one of the FILEs)\n"
    "  -x, --xml F           variable-metadata XML file (default: the bundled\n"
    "                        metadata.xml)\n"
    "  -g, --globals F       global-attributes file (default: the bundled, empty\n"
    "                        global_attributes.txt)\n"
    "  -m, --mode M          0: 32-bit floats on the full grid (default)\n"
    "                        1: 16-bit packed values without the 5-point rim\n"
    "                        2: 16-bit packed means of 3 x 3 blocks inside the rim\n"
    "      --names NAMES     how variables are named: stash (default), short or\n"
    "                        field, as for talvern convert\n"
    "      --plain           write the library's own, narrow output instead of the\n"
    "                        CF output\n"
    "      --cf              the CF output (the default; kept for older commands)\n"
    "      --format FORMAT   classic (default; 64-bit offsets when the output needs\n"
    "                        them), 64bit-offset, netcdf4, netcdf4-classic or zarr\n"
    "      --deflate N       deflate level 0 to 9 of the netCDF-4 formats and of Zarr\n"
    "                        where the netCDF library can (default 1)\n"
    "      --include CODES   merge only the fields of these STASH codes (m01s03i236,\n"
    "                        3236 or 3.236, comma-separated; may be repeated)\n"
    "      --exclude CODES   leave out the fields of these STASH codes\n"
    "      --mask-below-ground H\n"
    "                        mask pressure-level fields of section 30 below ground,\n"
    "                        where their fraction above ground is at most H\n"
    "      --float64         keep the 64-bit reals of 64-bit files as doubles (mode 0)\n"
    "      --land-mask F     take the land-sea mask of land/sea-compressed fields\n"
    "                        from F (default: from each file itself)\n"
    "  -k, --keep-going      skip a file that cannot be read, with a warning, and\n"
    "                        merge the rest (default: such a file fails the merge)\n"
    "  -q, --quiet           print no progress line and no summary\n"
    "  -h, --help            show this help\n"
    "\n"
    "The files are read one after another. On a terminal a progress line shows the\n"
    "files read; a summary follows on standard output. A failed merge leaves an\n"
    "older OUT.nc as it was.\n"
    "\n"
    "Exit status: 0 when the merge was written, 1 when it failed, 2 for bad usage.\n";

namespace {

// What one merge needs, filled by parse_settings and only read afterwards. The order of inputs
// matters, since the first file gives the output its header.
struct MergeSettings {
  std::vector<std::string> inputs;
  std::string output;
  SharedOptions shared;
  bool keep_going = false;
  bool quiet = false;
  std::string history;
};

// Either the settings, or the exit status of a usage error or of --help.
struct ParseOutcome {
  MergeSettings settings;
  int exit_status = -1;  // -1: go on and merge
};

// Checks run from cheap to costly: the options, their values, the output and the operands come
// first, and the side files are read only once the usage is sound. An exit_status of 0 or more in
// the result means stop with that status.
ParseOutcome parse_settings(const std::vector<std::string>& args) {
  static const std::vector<OptionSpec> kOwnOptions = {
      {"output", 'o', true}, {"keep-going", 'k', false}, {"quiet", 'q', false}};
  ParseOutcome outcome;
  const auto parsed =
      parse_command_arguments(args, "merge", kOwnOptions, kMergeHelp, outcome.exit_status);
  if (!parsed) return outcome;
  // Captures outcome by reference and returns a copy of it, so that each check below can report
  // its reason and leave in one statement.
  const auto fail = [&outcome](const std::string& reason) {
    outcome.exit_status = usage_error("merge", reason);
    return outcome;
  };
  MergeSettings& s = outcome.settings;
  s.quiet = parsed->has("quiet");
  s.keep_going = parsed->has("keep-going");
  if (const auto reason = read_value_options(*parsed, s.shared)) return fail(*reason);
  // An empty name, as from -o "", is refused like a missing option.
  const auto output = parsed->value("output");
  if (!output || output->empty()) return fail("no output given: -o OUT.nc is required");
  s.output = *output;
  if (parsed->operands.empty()) return fail("no file to merge given");
  s.inputs = parsed->operands;

  // This replaces the -1 set at the start: a status of 0 or more ends the command, a negative one
  // lets run_merge_command go on to the merge.
  outcome.exit_status = read_side_files(*parsed, "merge", s.shared);
  if (outcome.exit_status >= 0) return outcome;
  s.history = command_line("merge", args);
  return outcome;
}

// In the child: the progress of the library as "done total" lines on a pipe.
void send_progress(void* context, std::size_t done, std::size_t total) {
  // The context is the address of merge_in_child's progress_fd, which stays valid because that
  // function does not return while the library is running.
  const int fd = *static_cast<int*>(context);
  write_all(fd, std::to_string(done) + " " + std::to_string(total) + "\n");
}

// In the child: the merge, with standard error sent to one pipe and the
// progress to another.
[[noreturn]] void merge_in_child(const MergeSettings& s, int message_fd, int progress_fd) {
  // Once standard error is the pipe, the extra descriptor is closed. The parent sees the end of
  // the messages only when every copy of the write end is gone.
  dup2(message_fd, STDERR_FILENO);
  close(message_fd);
  std::vector<const char*> paths;
  // The pointers borrow the strings of s.inputs, so neither s nor paths may change before
  // talvern_convert returns.
  for (const std::string& input : s.inputs) paths.push_back(input.c_str());
  talvern_options options = library_options(s.shared, s.history);
  options.input_paths = paths.data();
  options.input_count = paths.size();
  options.keep_going = s.keep_going ? 1 : 0;
  if (progress_fd >= 0) {
    options.progress = send_progress;
    options.progress_context = &progress_fd;
  }
  // The single input path is null because the inputs travel in options.input_paths and
  // input_count.
  const int result = talvern_convert(nullptr, s.output.c_str(), s.shared.xml_path.c_str(),
                                     s.shared.globals_path.c_str(), s.shared.mode, &options);
  // _exit does not flush the stdio buffers, so text still held in them would be lost without these
  // calls.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(result == 0 ? 0 : 1);
}

// The progress line on a terminal: rewritten in place, cleared before any
// other line is written and at the end.
struct Progress {
  bool enabled = false;
  std::size_t done = 0;
  std::size_t total = 0;
  std::string output;
  bool shown = false;

  // Without a terminal line enabled nothing is drawn and shown stays false, which makes clear() do
  // nothing as well. Callers can therefore call both unconditionally.
  void draw() {
    if (!enabled) return;
    std::string line =
        "\r\033[Ktalvern: " + std::to_string(done) + " of " + std::to_string(total) + " files read";
    // When the last file has been read the output may still be in the making, so the line says so:
    // "4 of 4 files read, writing OUT.nc".
    if (done == total) line += ", writing " + output;
    write_all(STDERR_FILENO, line);
    shown = true;
  }
  void clear() {
    if (!shown) return;
    write_all(STDERR_FILENO, "\r\033[K");
    shown = false;
  }
};

// Whole lines of text taken from pending, up to its last newline.
std::string take_lines(std::string& pending) {
  const std::size_t last_newline = pending.rfind('\n');
  if (last_newline == std::string::npos) return {};
  std::string lines = pending.substr(0, last_newline + 1);
  pending.erase(0, last_newline + 1);
  return lines;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The child doing the merge, for the handler that passes a stop on to it.
volatile sig_atomic_t merging_child = 0;

void pass_stop_on(int signal_number) {
  // A pid of 0 would make kill() signal the whole process group, this process included, hence the
  // test.
  if (merging_child > 0) kill(static_cast<pid_t>(merging_child), signal_number);
}

// Starts the child, relays its two pipes until both are closed, then collects its status and turns
// it into a message or the summary.
int merge_all(const MergeSettings& s) {
  Progress progress;
  progress.enabled = progress_wanted(s.quiet);
  progress.total = s.inputs.size();
  progress.output = s.output;

  int messages[2];
  // Stays at -1 when no progress line is wanted; the tests for >= 0 below and in merge_in_child
  // rely on that.
  int progress_pipe[2] = {-1, -1};
  if (pipe(messages) != 0 || (progress.enabled && pipe(progress_pipe) != 0)) {
    std::fprintf(stderr, "talvern merge: cannot make a pipe: %s\n", std::strerror(errno));
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) {
    std::fprintf(stderr, "talvern merge: cannot start a process: %s\n", std::strerror(errno));
    return 1;
  }
  if (pid == 0) {
    close(messages[0]);
    if (progress_pipe[0] >= 0) close(progress_pipe[0]);
    merge_in_child(s, messages[1], progress_pipe[1]);
  }
  // The parent has to give up its own copies of the write ends, or read() would never report the
  // end and the loop below would not finish.
  close(messages[1]);
  if (progress_pipe[1] >= 0) close(progress_pipe[1]);

  // Ctrl-C reaches the child, which ends; SIGTERM and SIGHUP are passed on
  // to it. The parent stays to remove what the child had written.
  merging_child = pid;
  // The signal actions are changed only after the fork, so the child does not inherit the ignored
  // SIGINT and Ctrl-C can still end it.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction pass_on {};
  pass_on.sa_handler = pass_stop_on;
  sigemptyset(&pass_on.sa_mask);
  struct sigaction previous[3]{};
  sigaction(SIGINT, &ignore, &previous[0]);
  sigaction(SIGTERM, &pass_on, &previous[1]);
  sigaction(SIGHUP, &pass_on, &previous[2]);

  progress.draw();
  std::string pending_messages;
  std::string pending_progress;
  std::string relayed;
  // Messages are entry 0 and progress, if any, entry 1; the test k == 0 in the loop depends on
  // this order.
  std::vector<pollfd> fds = {{messages[0], POLLIN, 0}};
  if (progress_pipe[0] >= 0) fds.push_back({progress_pipe[0], POLLIN, 0});
  std::size_t open_count = fds.size();
  while (open_count > 0) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      // A SIGTERM or SIGHUP handled by pass_stop_on interrupts poll(); the loop goes on to relay
      // what the child still writes.
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t k = 0; k < fds.size(); ++k) {
      // poll() skips negative descriptors, so a closed pipe keeps its place in the list and the
      // indexes do not shift. A hang-up also sets revents and is settled by the read.
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        close(fds[k].fd);
        fds[k].fd = -1;
        --open_count;
        continue;
      }
      if (k == 0) {
        pending_messages.append(buffer, static_cast<std::size_t>(n));
        // Only whole lines go to with_causes, since a read may end in the middle of one.
        const std::string lines = take_lines(pending_messages);
        if (lines.empty()) continue;
        progress.clear();
        write_all(STDERR_FILENO, with_causes(lines));
        relayed += lines;
        progress.draw();
      } else {
        pending_progress.append(buffer, static_cast<std::size_t>(n));
        const std::string lines = take_lines(pending_progress);
        // All the lines of one read are taken in before a single redraw: "1 4\n2 4\n3 4\n" shows
        // just 3 of 4. Each line ends in a newline, so find() succeeds every time.
        for (std::size_t begin = 0; begin < lines.size();) {
          const std::size_t end = lines.find('\n', begin);
          unsigned long done = 0, total = 0;
          if (std::sscanf(lines.substr(begin, end - begin).c_str(), "%lu %lu", &done, &total) ==
              2) {
            progress.done = done;
            progress.total = total;
          }
          begin = end + 1;
        }
        if (!lines.empty()) {
          progress.draw();
        }
      }
    }
  }
  // Last words without a newline, as from a child that ended abruptly, are still shown.
  if (!pending_messages.empty()) {
    progress.clear();
    write_all(STDERR_FILENO, with_causes(pending_messages));
  }
  progress.clear();
  // Waiting comes after the pipes are drained, because a child blocked on a full pipe would never
  // exit.
  const int status = wait_for_child(pid);
  sigaction(SIGINT, &previous[0], nullptr);
  sigaction(SIGTERM, &previous[1], nullptr);
  sigaction(SIGHUP, &previous[2], nullptr);
  merging_child = 0;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  if (!WIFEXITED(status)) {
    // A child ended by a signal had no chance to tidy up, so the parent removes its temporary
    // output, found by the output name and the child's pid.
    remove_temporary_output(s.output, pid);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) {
      std::fprintf(stderr, "talvern merge: interrupted; %s was not written\n", s.output.c_str());
    } else {
      std::fprintf(stderr, "talvern merge: the merge into %s %s\n", s.output.c_str(),
                   how_it_ended(status).c_str());
    }
    return 1;
  }
  const bool merged = WEXITSTATUS(status) == 0;
  if (merged && !s.quiet) {
    // The number of skipped files is read from the relayed warnings, so this text must match the
    // library's wording. With 10 inputs and 2 such warnings the summary says "Merged 8 of 10
    // files".
    const std::size_t skipped = count_of(relayed, "talvern: warning: skipping ");
    std::printf("Merged %zu of %zu files into %s in %s.\n", s.inputs.size() - skipped,
                s.inputs.size(), s.output.c_str(), seconds_text(seconds).c_str());
  }
  std::fflush(stdout);
  return merged ? 0 : 1;
}

}  // namespace

int run_merge_command(const std::vector<std::string>& args) {
  const ParseOutcome outcome = parse_settings(args);
  if (outcome.exit_status >= 0) return outcome.exit_status;
  return merge_all(outcome.settings);
}

}  // namespace tv::cli
