// Fuzz target: a whole conversion of a fuzzed fields file, with valid side
// files, as the input's first byte chooses: the packing mode in its two low
// bits, and with bit 4 set the CF option, in the format of bits 5 and 6.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "talvern.h"
#include "tests/fuzz/fuzz_scratch.h"

namespace {

struct Scratch {
  tv::fuzz::ScratchDir scratch_dir;
  std::string input = scratch_dir.file("input.pp");
  std::string xml = scratch_dir.file("metadata.xml");
  std::string globals = scratch_dir.file("globals.txt");

  Scratch() {
    std::ofstream(xml) << "<metadata><levels><level type=\"8\"><units>hPa</units></level>"
                          "</levels><variables><variable stash_section=\"16\" stash_item=\"203\">"
                          "<units>K</units></variable></variables></metadata>\n";
    std::ofstream(globals) << "title string 2 fuzz run\nsource integer 1 7\n";
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Scratch scratch;
  if (size < 1) return 0;
  const int mode = data[0] % 4;  // 3 is written like 0
  tv::fuzz::write_fuzzed_bytes(scratch.input, data + 1, size - 1);
  if (data[0] & 0x10) {
    talvern_options options;
    talvern_options_init(&options);
    options.cf = 1;
    options.format = (data[0] >> 5) % 4;
    talvern_convert(scratch.input.c_str(), nullptr, scratch.xml.c_str(), scratch.globals.c_str(),
                    mode, &options);
  } else {
    talvern(scratch.input.c_str(), scratch.xml.c_str(), scratch.globals.c_str(), mode);
  }
  std::remove((scratch.input + ".nc").c_str());
  return 0;
}
