#include "firmware/decrypt_library.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace kestro {

namespace {

// Arguments of the three calls: the key is derived into a 24-byte buffer with
// mode 0, installed whole (-1) into slot 2, and the body is decrypted with that slot.
constexpr int kEncodeMode = 0;
constexpr int kKeySlot = 2;
constexpr int kWholeKey = -1;

// A library handle that is closed unless it is kept.
class LibraryHandle {
 public:
  explicit LibraryHandle(void* handle) : handle_(handle) {}
  ~LibraryHandle() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  LibraryHandle(const LibraryHandle&) = delete;
  LibraryHandle& operator=(const LibraryHandle&) = delete;

  void* get() const { return handle_; }
  // Leaves the library loaded for the rest of the process.
  void Keep() { handle_ = nullptr; }

 private:
  void* handle_;
};

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return {};
  return resolved;
}

std::string ProgramDirectory() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return {};
  path[n] = '\0';
  char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return {};
  *slash = '\0';
  return path;
}

std::string CurrentDirectory() {
  char path[PATH_MAX];
  if (getcwd(path, sizeof(path)) == nullptr) return {};
  return RealPath(path);
}

// True when a search by bare name could pick `name` up from the current
// directory: the library search path (LD_LIBRARY_PATH) has an empty entry or
// an entry that leads to the current directory, and the file is there.
bool SearchReachesCurrentDirectory(const std::string& name, const std::string& cwd) {
  if (cwd.empty() || cwd == RealPath(ProgramDirectory())) return false;
  struct stat st;
  if (stat(name.c_str(), &st) != 0) return false;  // relative to the current directory
  const char* env = getenv("LD_LIBRARY_PATH");
  if (env == nullptr) return false;
  const std::string list = env;
  size_t start = 0;
  for (;;) {
    const size_t end = list.find_first_of(":;", start);
    const std::string entry = list.substr(start, end == std::string::npos ? end : end - start);
    if (entry.empty() || RealPath(entry) == cwd) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

// The directory a loaded library came from, resolved.
std::string OriginOf(void* handle) {
  char origin[PATH_MAX] = {};
  if (dlinfo(handle, RTLD_DI_ORIGIN, origin) != 0) return {};
  return RealPath(origin);
}

}  // namespace

std::vector<std::string> DefaultDecryptLibraryCandidates() {
  std::vector<std::string> candidates;
  const std::string dir = ProgramDirectory();
  if (!dir.empty()) candidates.push_back(dir + "/" + kDecryptLibraryName);
#ifdef KESTRO_PRIVATE_LIB_FROM_PROGRAM
  // Installed, the library sits in the programs' private folder; named by its
  // path, it is found there also when that folder is the current directory.
  if (!dir.empty()) {
    candidates.push_back(dir + "/" KESTRO_PRIVATE_LIB_FROM_PROGRAM "/" + kDecryptLibraryName);
  }
#endif
  candidates.push_back(kDecryptLibraryName);
  return candidates;
}

DecryptLibrary::DecryptLibrary(std::vector<std::string> candidates)
    : candidates_(std::move(candidates)) {}

bool DecryptLibrary::Prepare() {
  if (decrypt_ != nullptr) return true;
  // The search ends at the first library that opens: one that lacks a function
  // fails the load rather than passing on to the next candidate.
  for (const std::string& candidate : candidates_) {
    switch (TryCandidate(candidate)) {
      case Outcome::kLoaded:
        return true;
      case Outcome::kUnusable:
        return false;
      case Outcome::kNotFound:
        break;
    }
  }
  return false;
}

DecryptLibrary::Outcome DecryptLibrary::TryCandidate(const std::string& candidate) {
  const bool bareName = candidate.find('/') == std::string::npos;
  const std::string cwd = bareName ? CurrentDirectory() : std::string();
  if (bareName && SearchReachesCurrentDirectory(candidate, cwd)) return Outcome::kNotFound;

  LibraryHandle library(dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (library.get() == nullptr) return Outcome::kNotFound;
  // A library found by name in the current directory is never used.
  if (bareName && !cwd.empty() && OriginOf(library.get()) == cwd &&
      cwd != RealPath(ProgramDirectory())) {
    return Outcome::kNotFound;
  }

  auto encodeRandomKey =
      reinterpret_cast<EncodeRandomKeyFn>(dlsym(library.get(), "EncodeRandomKey"));
  auto updateKey = reinterpret_cast<UpdateKeyFn>(dlsym(library.get(), "UpdateKey"));
  auto decrypt = reinterpret_cast<DecryptFn>(dlsym(library.get(), "Decrypt"));
  if (encodeRandomKey == nullptr || updateKey == nullptr || decrypt == nullptr) {
    return Outcome::kUnusable;
  }
  encodeRandomKey_ = encodeRandomKey;
  updateKey_ = updateKey;
  decrypt_ = decrypt;
  library.Keep();
  return Outcome::kLoaded;
}

bool DecryptLibrary::Decrypt(const uint8_t* keyHeader, uint8_t* body, uint32_t length) {
  if (decrypt_ == nullptr) return false;
  uint8_t key[kKeyHeaderSize] = {};
  // The library reports nothing the load could act on: a wrong key shows in the
  // product header and the hex records.
  encodeRandomKey_(keyHeader, key, kEncodeMode);
  updateKey_(kKeySlot, key, kWholeKey);
  decrypt_(body, body, length, kKeySlot);
  return true;
}

}  // namespace kestro
