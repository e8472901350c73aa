// The benchmarks' firmware image: the largest one a file can hold (a 32 KiB
// program memory written in full, plus ID, EE and CL), as Intel HEX text with
// 16-byte records, and as a loaded session image.
#pragma once

#include <string>

#include "programming/module_programmer.h"

namespace kestro::bench {

// A memory map with 32 KiB of program memory, and a product code that has it.
constexpr int kBenchMapIndex = 1;
constexpr unsigned kBenchProductCode = 1;

// The hex text of every region of map kBenchMapIndex filled with bytes drawn
// from `seed`, CR LF line ends, ending with the end record.
std::string BenchImageHexText(unsigned seed = 1);

// Parses the bench image into `programmer`'s image as a file load would: the
// map, the regions, tags and the Checksum text. False when the text does not
// parse.
bool LoadBenchImage(ModuleProgrammer& programmer, unsigned seed = 1);

}  // namespace kestro::bench
