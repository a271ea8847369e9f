// What the program's runs show people: whole writes to a descriptor, sizes
// and times as the summaries give them, and the progress line kept below
// the other lines on a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tv::cli {

// Writes all of text to fd, across short writes and interrupted calls; a
// descriptor that takes nothing more ends the writing.
void write_all(int fd, const std::string& text);

// The size of the regular file at path; 0 for anything else.
std::int64_t file_size(const std::string& path);

// "512 B", "1.5 KiB", "13.1 MiB" (powers of 1024, up to TiB).
std::string size_text(std::int64_t bytes);

// A run's time in the summary: "0.35 s" below ten seconds, "12.3 s" above.
std::string seconds_text(double seconds);

// Whether a run shows its progress line: on a terminal, unless quiet.
bool progress_wanted(bool quiet);

// The progress line on standard error, drawn only when enabled (on a
// terminal, not quiet): "talvern: 3 of 12 files, 4.1 MiB of 13.1 MiB",
// followed by " (2 converting)" while running is above 0, the word being
// the run's activity. It is rewritten in place, and cleared before any
// other line is written and at the end.
struct ProgressLine {
  bool enabled = false;
  std::size_t total_files = 0;
  std::int64_t total_bytes = 0;
  std::size_t done_files = 0;
  std::int64_t done_bytes = 0;
  std::size_t running = 0;
  const char* activity = "converting";
  bool shown = false;

  void add_file(std::int64_t bytes) {
    ++total_files;
    total_bytes += bytes;
  }
  void file_done(std::int64_t bytes) {
    ++done_files;
    done_bytes += bytes;
  }
  void draw();
  void clear();
  // A line of the run's own, written above the progress line.
  void note(const std::string& line);
  // Lines as they came (each ending in a newline), above the progress line.
  void relay(const std::string& lines);
};

}  // namespace tv::cli
