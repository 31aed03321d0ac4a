#pragma once
// The application icon in the sizes we ship, compiled in as PNG and decoded at start-up.
#include <cstddef>

namespace corvalin::host::gtk {

struct WindowIcon {
  int size;
  const unsigned char* png;
  std::size_t png_length;
};

extern const WindowIcon window_icons[];
extern const std::size_t window_icon_count;

}  // namespace corvalin::host::gtk
