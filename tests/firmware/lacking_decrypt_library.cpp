// A stand-in for the decryption library that has no "Decrypt". It counts the
// calls made into it, so a test can see that a refused library is not used.
#include <cstdint>

namespace {
int g_calls = 0;
}

extern "C" {

__attribute__((visibility("default"))) int EncodeRandomKey(const uint8_t*, uint8_t*, int) {
  return ++g_calls, 0;
}
__attribute__((visibility("default"))) int UpdateKey(int, const uint8_t*, int) {
  return ++g_calls, 0;
}
__attribute__((visibility("default"))) int LackingLibraryCalls() {
  return g_calls;
}

}  // extern "C"
