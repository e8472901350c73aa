// Binding to the decryption library librk640Enc.so, loaded at run time.
#pragma once

#include <string>
#include <vector>

#include "firmware/body_decryptor.h"

namespace kestro {

constexpr const char* kDecryptLibraryName = "librk640Enc.so";

// Where the library is looked for, in order: the directory of the running
// program, then the bare name through the system's library search. The current
// directory is never searched.
std::vector<std::string> DefaultDecryptLibraryCandidates();

class DecryptLibrary : public BodyDecryptor {
 public:
  // `candidates`: paths (with a "/") or bare names (system search), tried in
  // order until one opens.
  explicit DecryptLibrary(std::vector<std::string> candidates = DefaultDecryptLibraryCandidates());

  // Opens the first candidate that can be opened and looks up its three
  // functions; false when none opens or the one that opens lacks a function
  // (nothing of it is called then). Retried on the next call. Once it succeeds
  // the library stays loaded for the rest of the process: it is never closed.
  bool Prepare() override;

  // "EncodeRandomKey", "UpdateKey" and "Decrypt", in that order.
  bool Decrypt(const uint8_t* keyHeader, uint8_t* body, uint32_t length) override;

 private:
  using EncodeRandomKeyFn = int (*)(const uint8_t* keyHeader, uint8_t* key, int mode);
  using UpdateKeyFn = int (*)(int slot, const uint8_t* key, int length);
  using DecryptFn = int (*)(const uint8_t* in, uint8_t* out, uint32_t length, int slot);

  enum class Outcome { kNotFound, kUnusable, kLoaded };
  Outcome TryCandidate(const std::string& candidate);

  std::vector<std::string> candidates_;
  EncodeRandomKeyFn encodeRandomKey_ = nullptr;
  UpdateKeyFn updateKey_ = nullptr;
  DecryptFn decrypt_ = nullptr;
};

}  // namespace kestro
