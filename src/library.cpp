#include "library.h"

#include <dlfcn.h>

void* openlibrary(const char* name) {
  return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void* librarysymbol(void* lib, const char* name) {
  return lib ? dlsym(lib, name) : nullptr;
}
