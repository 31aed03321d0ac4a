#pragma once
// Where the main window may go. Its document carries the host's scripts (and later the host
// bridge), so it only ever shows the client; other links leave for the system browser.
#include <string_view>

namespace corvalin::host {

enum class NavigationVerdict {
  stay,             // the client itself: load it in the window
  open_externally,  // a web or mail link: hand it to the user's default application
  refuse,           // anything else (file:, javascript:, other custom schemes): do nothing
};

// `app_origin` is "corvalin-app://localhost"; `uri` is the navigation's target.
NavigationVerdict main_frame_navigation(std::string_view uri, std::string_view app_origin);

}  // namespace corvalin::host
