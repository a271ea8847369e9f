// The name under which an output is written until it is complete.
#pragma once

#include <cstdio>
#include <string>

namespace tv {

// The output path, ".part-" and the id of the writing process in twelve
// hexadecimal digits. The name follows from what a parent knows of a child
// it started to convert, so the parent can remove exactly what a child it
// stopped left behind. No two running processes share an id, and one
// process writes one output at a time.
inline std::string temporary_output_name(const std::string& output_path, long process_id) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "%012lx", static_cast<unsigned long>(process_id));
  return output_path + ".part-" + suffix;
}

}  // namespace tv
