// kestro-pack: makes a firmware file (.flx) from Intel HEX text.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/flx_writer.h"
#include "tools/hex_line_ends.h"
#include "tools/pack_options.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitIoFailure = 1;
constexpr int kExitBadUsage = 2;

bool ReadWholeFile(const std::string& path, std::string& text, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = path + ": read error";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  kestro::PackOptions options;
  std::string error;
  switch (kestro::ParsePackOptions(argc, argv, options, error)) {
    case kestro::PackCommand::kHelp:
      std::fputs(kestro::PackUsageText(), stdout);
      return kExitOk;
    case kestro::PackCommand::kBadUsage:
      std::fprintf(stderr, "kestro-pack: %s\n\n%s", error.c_str(), kestro::PackUsageText());
      return kExitBadUsage;
    case kestro::PackCommand::kPack:
      break;
  }

  std::string text;
  if (!ReadWholeFile(options.input, text, error)) {
    std::fprintf(stderr, "kestro-pack: cannot read %s\n", error.c_str());
    return kExitIoFailure;
  }
  if (!options.verbatim) text = kestro::NormaliseHexLineEnds(text);

  std::vector<uint8_t> body(options.header.begin(), options.header.end());
  body.insert(body.end(), text.begin(), text.end());
  const std::vector<uint8_t> file = kestro::MakeFlxFile(body);
  if (file.empty()) {
    std::fprintf(stderr, "kestro-pack: the cipher library failed\n");
    return kExitIoFailure;
  }
  if (!kestro::WriteWholeFile(options.output, file, error)) {
    std::fprintf(stderr, "kestro-pack: cannot write %s\n", error.c_str());
    return kExitIoFailure;
  }
  return kExitOk;
}
