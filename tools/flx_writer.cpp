#include "tools/flx_writer.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "rk640enc/rk640enc.h"

namespace kestro {

namespace {

constexpr size_t kKeyHeaderSize = RK640_KEY_SIZE;
constexpr int kKeySlot = 2;

}  // namespace

std::vector<uint8_t> MakeFlxFile(const std::vector<uint8_t>& body) {
  if (sodium_init() < 0 || body.size() > UINT32_MAX) return {};
  std::vector<uint8_t> file(kKeyHeaderSize + body.size());
  randombytes_buf(file.data(), kKeyHeaderSize);
  std::copy(body.begin(), body.end(), file.begin() + kKeyHeaderSize);

  uint8_t key[RK640_KEY_SIZE];
  uint8_t* text = file.data() + kKeyHeaderSize;
  const uint32_t length = static_cast<uint32_t>(body.size());
  const bool ok = EncodeRandomKey(file.data(), key, 0) == RK640_OK &&
                  UpdateKey(kKeySlot, key, RK640_WHOLE_KEY) == RK640_OK &&
                  Encrypt(text, text, length, kKeySlot) == RK640_OK;
  sodium_memzero(key, sizeof(key));
  if (!ok) return {};
  return file;
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes,
                    std::string& error) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
  int savedErrno = errno;
  // Closed here rather than by the owner, so that a failed flush is seen.
  const bool closed = std::fclose(file.release()) == 0;
  if (written && closed) return true;
  if (written) savedErrno = errno;
  error = path + ": " + std::strerror(savedErrno);
  std::remove(path.c_str());
  return false;
}

}  // namespace kestro
