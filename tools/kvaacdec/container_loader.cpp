// Loads the container module on demand: beside the executable (the build
// tree), then in the installed library folder relative to it.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "container_input.h"

namespace kvaacdec {

namespace {

std::string ExecutableDir() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  // readlink does not write a terminating zero, so the string is built from the returned length.
  std::string p(path, (size_t)n);
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

CreateContainerSourceFunction LoadModule(std::string* error) {
  static CreateContainerSourceFunction create = nullptr;
  static std::string failure;
  // Both outcomes are remembered for the life of the process: a failed load is not tried again,
  // and later calls get the same message.
  if (create != nullptr || !failure.empty()) {
    if (create == nullptr) *error = failure;
    return create;
  }
  const std::string dir = ExecutableDir();
  const std::vector<std::string> places = {dir + "/" + kContainerModuleName,
                                           dir + "/" KVAACDEC_MODULE_DIR_FROM_BIN "/" + kContainerModuleName};
  std::string reasons;
  for (const std::string& place : places) {
    void* handle = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      // A place without the file adds no reason; a file that exists but does not load does, and a
      // later place's reason replaces an earlier one.
      if (access(place.c_str(), F_OK) == 0 && why != nullptr) reasons = std::string(": ") + why;
      continue;
    }
    create = reinterpret_cast<CreateContainerSourceFunction>(dlsym(handle, kContainerModuleEntry));
    // The handle stays open on success, because the function and the objects it creates run code
    // inside the module.
    if (create != nullptr) return create;
    dlclose(handle);
  }
  failure = std::string("container support is not available (cannot load ") + kContainerModuleName + reasons + ")";
  *error = failure;
  return nullptr;
}

}  // namespace

ContainerReader::ContainerReader() = default;
ContainerReader::~ContainerReader() = default;

bool ContainerReader::Open(const std::string& path, int track, std::string* error) {
  // The source is created once and reused by later calls. The forwarding methods dereference it,
  // so they need an Open that got past this point.
  if (source_ == nullptr) {
    const CreateContainerSourceFunction create = LoadModule(error);
    if (create == nullptr) return false;
    source_.reset(create());
  }
  return source_->Open(path, track, error);
}

}  // namespace kvaacdec
