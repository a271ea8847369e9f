// Writes the seed corpora of the fuzz targets: small valid fields files from
// the fixture writer (each prefixed with its packing-mode byte), XML files and
// global-attribute files.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/fixture_writer.h"

namespace fx = tv::fixture;

namespace {

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The fixture's file as bytes, behind the mode byte the run target reads.
void write_run_seed(const std::string& path, const fx::FixtureFile& file, char mode) {
  const std::string scratch = path + ".tmp";
  fx::write_fixture(file, scratch);
  std::ifstream in(scratch, std::ios::binary);
  std::string bytes(1, mode);
  bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::remove(scratch.c_str());
  write_bytes(path, bytes);
}

fx::FixtureFile levels_file(std::int32_t rows, std::int32_t columns, int levels, int times) {
  fx::FixtureFile file;
  for (int t = 0; t < times; ++t) {
    for (int l = 0; l < levels; ++l) {
      fx::FixtureEntry e = fx::make_entry(rows, columns);
      e.set(tv::LBMON, 1 + t).set(tv::LBMOND, 2 + t);
      e.set_real(tv::BLEV, 1000.0f - 100.0f * static_cast<float>(l));
      file.add(e);
    }
  }
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_fuzz_seeds RUN_DIR XML_DIR GLOBALS_DIR\n");
    return 2;
  }
  const std::string run = argv[1], xml = argv[2], globals = argv[3];

  write_run_seed(run + "/one_field", levels_file(13, 13, 1, 1), 0);
  write_run_seed(run + "/levels_times_packed", levels_file(14, 16, 3, 2), 1);
  write_run_seed(run + "/blocks", levels_file(16, 13, 2, 1), 2);
  // The CF option (bit 4), in the classic format: a netCDF-4 seed (bits 5 and
  // 6) would spend most of the run's time creating HDF5 files.
  write_run_seed(run + "/cf_levels_times", levels_file(14, 16, 3, 2), 0x10);
  write_run_seed(run + "/cf_blocks", levels_file(16, 13, 2, 1), 0x10 | 2);
  {
    fx::FixtureFile file = levels_file(13, 14, 1, 2);
    fx::FixtureEntry rotated = fx::make_entry(13, 13, 3236, 58);
    rotated.set(tv::LBCODE, 101).set(tv::LBVC, 9).set(tv::LBTIM, 121);
    rotated.set_real(tv::BPLAT, 37.5f).set_real(tv::BPLON, 177.5f);
    rotated.set_real(tv::BHLEV, 500.0f).set_real(tv::BLEV, 0.5f);
    file.add(rotated).add(fx::unused_entry()).add(fx::make_entry(13, 13, 2, 1));
    file.declared_extra_entries = 2;
    write_run_seed(run + "/rotated_and_unused", file, 0);
    write_run_seed(run + "/cf_rotated_and_unused", file, 0x10);
  }
  {
    fx::FixtureFile file;
    fx::FixtureEntry ints = fx::make_entry(13, 13, 30, 23);
    ints.set(tv::LBUSER1, 2).set(tv::LBVC, 0).set(tv::LBUSER5, 3);
    ints.int_values(std::vector<std::int32_t>(13 * 13, -32768));
    file.add(ints);
    file.integer_constants = {1, 2, 3, 4};
    write_run_seed(run + "/integer_field", file, 0);
  }

  write_bytes(xml + "/minimal.xml", "<metadata><levels/><variables/></metadata>\n");
  write_bytes(xml + "/entries.xml",
              "<?xml version=\"1.0\"?>\n<!-- sample -->\n<metadata>\n"
              " <levels><level type=\"9\"><long_name>hybrid height</long_name>"
              "<units>m</units><positive>up</positive></level></levels>\n"
              " <variables><variable stash_section=\"0\" stash_item=\"24\">"
              "<standard_name>surface_temperature</standard_name><units>K</units>"
              "<empty/><nested><x>1</x></nested></variable>"
              "<variable stash_section=\"3\" stash_item=\"236\"><units>K</units></variable>"
              "</variables>\n <other/>\n</metadata>\n");
  write_bytes(xml + "/fault.xml", "<m><levels><lvl type=\"1\"/></levels></m>");

  write_bytes(globals + "/records.txt",
              "title string 3 Model run 7\nsource integer 3 1 -2 30\n"
              "lat float 1 0.1\nbounds double 2 -90 90\nflag short 1 -32768\n"
              "letters byte 2 7 A\nskipped Float 1 2\nConventions string 1 CF-1.4\n");
  write_bytes(globals + "/empty.txt", "");
  write_bytes(globals + "/cut_short.txt", "title string 4 a b");
  return 0;
}
