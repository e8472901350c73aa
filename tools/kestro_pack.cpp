// kestro-pack: makes a firmware file (.flx) from Intel HEX text.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "firmware/body_decryptor.h"
#include "firmware/flx_loader.h"
#include "tools/flx_writer.h"
#include "tools/hex_line_ends.h"
#include "tools/pack_check.h"
#include "tools/pack_files.h"
#include "tools/pack_header.h"
#include "tools/pack_options.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitIoFailure = 1;
constexpr int kExitBadUsage = 2;

int Fail(const std::string& message) {
  std::fprintf(stderr, "kestro-pack: %s\n", message.c_str());
  return kExitIoFailure;
}

// The message, the usage line (the first of the help) and where the rest is.
int BadUsage(const std::string& message) {
  const std::string help = kestro::PackUsageText();
  std::fprintf(stderr, "kestro-pack: %s\n%sTry 'kestro-pack --help'.\n", message.c_str(),
               help.substr(0, help.find('\n') + 1).c_str());
  return kExitBadUsage;
}

// Writes `output` as a firmware file holding `header` and the hex text of `input`.
int Pack(const kestro::PackOptions& options, const std::string& header) {
  // No input larger than the biggest firmware file is read: it could not be packed.
  std::string text;
  std::string error;
  kestro::FileIdentity input;
  if (!kestro::ReadInputFile(options.input, kestro::kMaxFlxFileSize, text, input, error)) {
    return Fail(error);
  }
  if (!options.verbatim) text = kestro::NormaliseHexLineEnds(text);

  const uint64_t packedSize = uint64_t{kestro::kKeyHeaderSize} + header.size() + text.size();
  if (packedSize > kestro::kMaxFlxFileSize) {
    return Fail("cannot write " + options.output + ": the firmware file would be " +
                std::to_string(packedSize) + " bytes, more than a firmware file may hold (" +
                std::to_string(kestro::kMaxFlxFileSize) + ")");
  }
  std::vector<uint8_t> body(header.begin(), header.end());
  body.insert(body.end(), text.begin(), text.end());
  // Nothing is written that the load would refuse.
  if (!options.noCheck && !kestro::CheckPackedBody(body, text, options.input, error)) {
    return Fail(error);
  }
  std::string().swap(text);
  const std::vector<uint8_t> file = kestro::MakeFlxFile(body);
  if (file.empty()) return Fail("the cipher library failed");
  if (!kestro::ReplaceFile(options.output, file, input, error)) return Fail(error);
  return kExitOk;
}

int Run(int argc, char** argv) {
  // Run bare, it tells how to run it.
  if (argc < 2) {
    std::fputs(kestro::PackUsageText(), stderr);
    return kExitBadUsage;
  }
  kestro::PackOptions options;
  std::string error;
  switch (kestro::ParsePackOptions(argc, argv, options, error)) {
    case kestro::PackCommand::kHelp:
      std::fputs(kestro::PackUsageText(), stdout);
      return kExitOk;
    case kestro::PackCommand::kVersion:
      std::printf("%s\n", kestro::PackVersionText().c_str());
      return kExitOk;
    case kestro::PackCommand::kBadUsage:
      return BadUsage(error);
    case kestro::PackCommand::kPack:
      break;
  }
  std::string header;
  if (!kestro::BuildProductHeader(options.header, header, error)) return BadUsage(error);
  return Pack(options, header);
}

}  // namespace

int main(int argc, char** argv) {
  // Only memory can run out by exception; it is reported like any other failure.
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}
