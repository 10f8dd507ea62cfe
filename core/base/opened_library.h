// Libraries the application opens on their first use instead of linking
// them (see curl_loader.cpp, zip_loader.cpp, answer/xlsx_loader.cpp).
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace zelvo::opened_library {

// The library, opened for the life of the process. Without it the
// installation is broken, as it would be had the program linked it: the
// process ends with the reason on standard error.
inline void* open_or_end(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "Vadri Zelvo: %s could not be loaded: %s\n", soname, ::dlerror());
    std::abort();
  }
  return handle;
}

// `slot` becomes the library's function `name`; the process ends as above when it has none.
template <class F>
void find_or_end(void* handle, const char* soname, F& slot, const char* name) {
  slot = reinterpret_cast<F>(::dlsym(handle, name));
  if (!slot) {
    std::fprintf(stderr, "Vadri Zelvo: %s has no %s\n", soname, name);
    std::abort();
  }
}

}  // namespace zelvo::opened_library
