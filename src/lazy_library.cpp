// The resolver behind the program's lazily loaded libraries (cmake/LazyLibraries.cmake): the
// first call into one of their functions opens the library and points the stub's slot at the
// function, so later calls jump straight there. Database clients, downloads, archives, the
// keychain and PAM are then mapped when first used, not on every start.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// An entry field holds the distance from itself to what it names.
template <typename T>
T* Target(const int32_t* field) {
  return reinterpret_cast<T*>(const_cast<char*>(reinterpret_cast<const char*>(field) + *field));
}

}  // namespace

extern "C" __attribute__((visibility("hidden"))) void* brume_lazy_resolve(const int32_t* entry) {
  void** slot = Target<void*>(&entry[0]);
  const char* library = Target<const char>(&entry[1]);
  const char* name = Target<const char>(&entry[2]);
  // A library already open comes back at once; two threads resolving at once store the same address.
  void* handle = dlopen(library, RTLD_LAZY | RTLD_GLOBAL);
  // Looked up in the global scope, as the dynamic linker would have bound it at start: a
  // library preloaded in front of it (a PAM or TLS wrapper, say) still comes first.
  void* function = handle != nullptr ? dlsym(RTLD_DEFAULT, name) : nullptr;
  if (function == nullptr) {
    // Linked the usual way the program would not have started at all; there is no way back
    // into the caller without the function.
    std::fprintf(stderr, "brume: %s: %s\n", name, dlerror());
    std::abort();
  }
  __atomic_store_n(slot, function, __ATOMIC_RELEASE);
  return function;
}
