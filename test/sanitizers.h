// Which sanitizers this build has (the program the tests start is built
// the same way): the build's WAVORBIT_SANITIZE, for tests whose setup or
// bounds differ under one.
#pragma once

#include <string_view>

#ifndef WAVORBIT_SANITIZERS
#define WAVORBIT_SANITIZERS ""
#endif

// Whether |name| (address, undefined, thread) is one of them.
constexpr bool sanitized_by(std::string_view name)
{
  std::string_view list = WAVORBIT_SANITIZERS;
  while (!list.empty()) {
    size_t comma = list.find(',');
    if (list.substr(0, comma) == name)
      return true;
    if (comma == std::string_view::npos)
      break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

constexpr bool kSanitized = !std::string_view(WAVORBIT_SANITIZERS).empty();
