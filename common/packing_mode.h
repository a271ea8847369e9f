// The caller's packing mode and the horizontal layout it selects.
#pragma once

#include <cstdint>

namespace tv {

// 1 and 2 select the packed forms; every other value writes floats.
using PackingMode = std::int32_t;

// The caller's mode as the run takes it: above 2 it writes floats.
inline PackingMode packing_mode_of(int mode) {
  return mode > 2 ? 0 : mode;
}

enum class Layout { full, trimmed, block };

inline Layout layout_of(PackingMode mode) {
  if (mode == 1) return Layout::trimmed;
  if (mode == 2) return Layout::block;
  return Layout::full;
}

inline bool is_packed(PackingMode mode) {
  return mode == 1 || mode == 2;
}

}  // namespace tv
