#include "navigation.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace corvalin::host {

NavigationVerdict main_frame_navigation(std::string_view uri, std::string_view app_origin) {
  std::string lowered(uri);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::string_view u = lowered;
  // The origin must be followed by a path, query or the end, so "corvalin-app://localhost.evil"
  // is not mistaken for it.
  if (u.starts_with(app_origin)) {
    const std::string_view rest = u.substr(app_origin.size());
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') {
      return NavigationVerdict::stay;
    }
  }
  if (u == "about:blank") return NavigationVerdict::stay;
  static constexpr std::array<std::string_view, 3> external{"https://", "http://", "mailto:"};
  for (std::string_view prefix : external) {
    if (u.starts_with(prefix) && u.size() > prefix.size()) return NavigationVerdict::open_externally;
  }
  return NavigationVerdict::refuse;
}

}  // namespace corvalin::host
