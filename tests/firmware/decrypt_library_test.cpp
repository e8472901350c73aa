// The run-time binding to librk640Enc and the cipher it stands for.
#include "firmware/decrypt_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/flx_writer.h"

namespace kestro::testing {
namespace {

// A path under a folder that does not exist, so opening it always fails; the cases use it as a
// candidate that does not open, both alone and ahead of the real library.
constexpr char kMissing[] = "/nonexistent/librk640Enc.so";

// Copies the characters of `s` into bytes, without a terminating zero, the form that MakeFlxFile
// and Decrypt take.
std::vector<uint8_t> Text(const std::string& s) {
  return {s.begin(), s.end()};
}

TEST(DecryptLibraryTest, DecryptsWhatTheLibraryEncrypted) {
  const std::vector<uint8_t> text = Text("Hp01v03:00000001FF\r\n");
  const std::vector<uint8_t> file = MakeFlxFile(text);
  // A .flx file is a key header of kKeyHeaderSize bytes followed by a body as long as the text;
  // the slicing below depends on that layout.
  ASSERT_EQ(file.size(), kKeyHeaderSize + text.size());

  std::vector<uint8_t> body(file.begin() + kKeyHeaderSize, file.end());
  // The body must not equal the text, so a writer that left the body unencrypted would fail here.
  EXPECT_NE(body, text);
  DecryptLibrary library({KESTRO_RK640ENC_PATH});
  ASSERT_TRUE(library.Prepare());
  // Decrypt works in place: it takes the file's own key header as its key and turns `body` back
  // into the text.
  ASSERT_TRUE(library.Decrypt(file.data(), body.data(), static_cast<uint32_t>(body.size())));
  EXPECT_EQ(body, text);
}

// Two files made from the same text differ in both the key header and the body, so the key is made
// anew for each file rather than fixed.
TEST(DecryptLibraryTest, EachFileHasItsOwnKey) {
  const std::vector<uint8_t> text = Text("the same text in two files");
  const std::vector<uint8_t> a = MakeFlxFile(text);
  const std::vector<uint8_t> b = MakeFlxFile(text);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_NE(std::vector<uint8_t>(a.begin(), a.begin() + kKeyHeaderSize),
            std::vector<uint8_t>(b.begin(), b.begin() + kKeyHeaderSize));
  EXPECT_NE(std::vector<uint8_t>(a.begin() + kKeyHeaderSize, a.end()),
            std::vector<uint8_t>(b.begin() + kKeyHeaderSize, b.end()));
}

struct CandidateCase {
  const char* name;
  std::vector<std::string> candidates;
  bool prepared;
};

// The first candidate that opens is the library; one that lacks a function is
// refused, not passed over.
TEST(DecryptLibraryTest, UsesTheFirstLibraryThatOpens) {
  // The last row is refused even though a usable library comes next: once a candidate that opens
  // lacks a function, the search stops there. Decrypt must return the same verdict as Prepare; the
  // bytes it leaves are not checked.
  const CandidateCase cases[] = {
      {"real", {KESTRO_RK640ENC_PATH}, true},
      {"missing_then_real", {kMissing, KESTRO_RK640ENC_PATH}, true},
      {"missing", {kMissing}, false},
      {"none", {}, false},
      {"lacking_decrypt", {KESTRO_LACKING_LIBRARY_PATH}, false},
      {"lacking_then_real", {KESTRO_LACKING_LIBRARY_PATH, KESTRO_RK640ENC_PATH}, false},
  };
  for (const CandidateCase& c : cases) {
    DecryptLibrary library(c.candidates);
    EXPECT_EQ(library.Prepare(), c.prepared) << c.name;
    uint8_t keyHeader[kKeyHeaderSize] = {};
    uint8_t body[4] = {1, 2, 3, 4};
    EXPECT_EQ(library.Decrypt(keyHeader, body, sizeof(body)), c.prepared) << c.name;
  }
}

TEST(DecryptLibraryTest, NothingOfARefusedLibraryIsCalled) {
  // Held open here, so that its call count survives the binding's own close.
  void* lacking = dlopen(KESTRO_LACKING_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lacking, nullptr);
  // LackingLibraryCalls counts the calls made into the test library; this handle keeps that count
  // readable after the binding has closed the library.
  auto calls = reinterpret_cast<int (*)()>(dlsym(lacking, "LackingLibraryCalls"));
  ASSERT_NE(calls, nullptr);

  DecryptLibrary library({KESTRO_LACKING_LIBRARY_PATH});
  EXPECT_FALSE(library.Prepare());
  uint8_t keyHeader[kKeyHeaderSize] = {};
  uint8_t body[4] = {};
  EXPECT_FALSE(library.Decrypt(keyHeader, body, sizeof(body)));
  // Zero means that neither Prepare nor Decrypt called anything in the refused library.
  EXPECT_EQ(calls(), 0);
  dlclose(lacking);
}

}  // namespace
}  // namespace kestro::testing
