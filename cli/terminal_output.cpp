// Whole writes, sizes and times as people read them, and the progress line.
#include "cli/terminal_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tv::cli {

// Shows a run's progress and figures on the terminal. ProgressLine sends its text through
// write_all and keeps its one line below the others by a fixed cycle: clear, write, draw again.
// The shown flag ties these steps together, set by draw and reset by clear.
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
  // Stops at TiB, so larger sizes just grow the number: 2048 TiB gives "2048.0 TiB".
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

std::string seconds_text(double seconds) {
  char text[64];
  // The choice is made before rounding, so 9.996 prints as "10.00 s".
  std::snprintf(text, sizeof text, seconds < 10 ? "%.2f s" : "%.1f s", seconds);
  return text;
}

bool progress_wanted(bool quiet) {
  return !quiet && isatty(STDERR_FILENO);
}

void ProgressLine::draw() {
  if (!enabled) return;
  std::string line = "\r\033[Ktalvern: " + std::to_string(done_files) + " of " +
                     std::to_string(total_files) + " files, " + size_text(done_bytes) + " of " +
                     size_text(total_bytes);
  if (running > 0) line += " (" + std::to_string(running) + " " + activity + ")";
  write_all(STDERR_FILENO, line);
  shown = true;
}

void ProgressLine::clear() {
  // While the line is disabled shown stays false, so no escape codes reach a log file.
  if (!shown) return;
  write_all(STDERR_FILENO, "\r\033[K");
  shown = false;
}

void ProgressLine::note(const std::string& line) {
  relay(line + "\n");
}

void ProgressLine::relay(const std::string& lines) {
  // The old line goes first, or the new text would be appended to it.
  clear();
  write_all(STDERR_FILENO, lines);
  draw();
}

}  // namespace tv::cli
