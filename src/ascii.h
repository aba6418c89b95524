// Letter case as the nodelist world knows it: A-Z and a-z change, no other
// byte does, whatever the locale.
#pragma once

#include <string>
#include <string_view>

inline char lowerascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline char upperascii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether a and b are the same text but for letter case.
inline bool sameascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lowerascii(a[i]) != lowerascii(b[i])) return false;
  return true;
}

inline std::string upperascii(std::string_view s) {
  std::string up(s);
  for (char& c : up) c = upperascii(c);
  return up;
}
