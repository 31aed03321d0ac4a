#pragma once
#include <span>
#include <string_view>

namespace corvalin::host {

// What launch at login passes, so a login start keeps the window out of the way.
inline constexpr std::string_view hidden_switch = "--hidden";

// True when any argument, the executable path included, is exactly "--hidden": no prefix match,
// no "=value", no other letter case.
constexpr bool wants_hidden_start(std::span<const std::string_view> arguments) noexcept {
  for (std::string_view argument : arguments) {
    if (argument == hidden_switch) return true;
  }
  return false;
}

}  // namespace corvalin::host
