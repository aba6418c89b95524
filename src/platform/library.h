// Libraries that the program loads only when a source needs them, so that a
// plain nodelist costs none of their start-up.
#pragma once

#include <cstring>

#include "platform/platform.h"

// Sets fn to the function called name in lib; false when there is none.
template <class F>
bool findfunction(void* lib, const char* name, F& fn) {
  void* p = librarysymbol(lib, name);
  // A data pointer becomes a function pointer by copying its bytes, the one
  // conversion that ISO C++ leaves no doubt about.
  if (p) std::memcpy(&fn, &p, sizeof p);
  return p != nullptr;
}
