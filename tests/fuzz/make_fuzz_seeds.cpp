// Writes the seed corpora of the fuzz targets: small valid fields files from
// the fixture writer (each prefixed with its packing-mode byte), XML files,
// global-attribute files, and WGDOS and run-length streams from the test
// encoders.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/fixture_writer.h"
#include "tests/support/run_length_encoder.h"
#include "tests/support/wgdos_encoder.h"

namespace fx = tv::fixture;

namespace {

// Binary mode and the string's own length keep newlines and zero bytes as given. The directory
// must already exist, since an ofstream does not create one.
void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The fixture's file as bytes, behind the mode byte the run target reads.
void write_run_seed(const std::string& path, const fx::FixtureFile& file, char mode) {
  // The fixture writer takes a path, so its file is made beside the seed, read back and removed;
  // only the seed stays in the corpus.
  const std::string scratch = path + ".tmp";
  fx::write_fixture(file, scratch);
  std::ifstream in(scratch, std::ios::binary);
  // The run target takes this byte off before it writes the rest as the fields file, so the
  // fixture itself is unchanged behind it.
  std::string bytes(1, mode);
  bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::remove(scratch.c_str());
  write_bytes(path, bytes);
}

// Adds one entry per level within each time. With 3 levels and 2 times, BLEV runs 1000, 900, 800
// twice, while LBMON is 1 then 2 and LBMOND 2 then 3. The months do not wrap, so more than 11
// times would take LBMOND past 12.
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

// The same missing value as in the run-length and WGDOS targets. It is a power of two, so float
// and double both hold it exactly.
constexpr float kMissing = -1073741824.0f;

// Gives the values' memory in the host's byte order, which the targets' memcpy reads back on the
// same kind of machine. T must be trivially copyable.
template <typename T>
std::string bytes_of(const std::vector<T>& values) {
  std::string bytes(values.size() * sizeof(T), '\0');
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (!values.empty()) std::memcpy(&bytes[0], values.data(), bytes.size());
  return bytes;
}

// A field with missing points, zeros and a smooth part, so that the packer
// writes rows of several forms.
std::vector<float> mixed_field(std::int32_t rows, std::int32_t columns) {
  std::vector<float> field(static_cast<std::size_t>(rows) * columns);
  for (std::int32_t r = 0; r < rows; ++r) {
    for (std::int32_t c = 0; c < columns; ++c) {
      float x = 270.0f + 5.0f * std::sin(0.3f * static_cast<float>(r + c));
      if ((r * columns + c) % 7 == 0) x = 0.0f;
      // This test comes after the zero test and wins where both hold: point (0, 0) is missing,
      // while (0, 7) stays zero. Row 1 is missing throughout.
      if (r == 1 || (r + c) % 11 == 0) x = kMissing;
      field[static_cast<std::size_t>(r) * columns + c] = x;
    }
  }
  return field;
}

void write_wgdos_seeds(const std::string& dir) {
  namespace fx = tv::fixture;
  const std::vector<float> mixed = mixed_field(5, 37);
  write_bytes(dir + "/packer", bytes_of(fx::encode_wgdos(5, 37, mixed, -6, kMissing)));
  fx::WgdosOptions forms;
  // The bits of m give each of the 8 rows its own combination of the three flags; m = 5 gives
  // true, false, true. The number of passes must match the row count passed to the encoder below.
  for (int m = 0; m < 8; ++m) {
    forms.rows.push_back({(m & 1) != 0, (m & 2) != 0, (m & 4) != 0, m == 7 ? 31 : -1});
  }
  write_bytes(dir + "/every_bitmap",
              bytes_of(fx::encode_wgdos(8, 33, mixed_field(8, 33), -3, kMissing, forms)));
  std::vector<float> plain(3 * 70);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<float>(i % 13);
  std::vector<std::uint32_t> short_row = fx::encode_wgdos(3, 70, plain, 0, kMissing);
  // Only the second word of the first row is lowered; the packed data stays as encoded, so the
  // row's stated length no longer matches what its 70 points need.
  short_row[fx::wgdos_row_starts(short_row)[0] + 1] -= 1;  // one word short
  write_bytes(dir + "/short_row", bytes_of(short_row));
}

void write_run_length_seeds(const std::string& dir) {
  // The point count, then the stream as 32-bit reals.
  auto seed = [&](const std::string& name, const std::vector<float>& field) {
    const std::vector<double> stream = tv::fixture::encode_run_length(field, kMissing);
    // The first element only reserves room for the count, whose integer bits are copied over it.
    // The target reads those 4 bytes as a uint32, so storing 3 as the real 3.0 would be read as a
    // quite different number.
    std::vector<float> words = {0.0f};
    const auto points = static_cast<std::uint32_t>(field.size());
    std::memcpy(&words[0], &points, 4);
    for (double v : stream) words.push_back(static_cast<float>(v));
    write_bytes(dir + "/" + name, bytes_of(words));
  };
  seed("mixed", mixed_field(6, 20));
  seed("all_missing", std::vector<float>(50, kMissing));
  seed("none_missing", {1.0f, 2.0f, 3.0f});
}

}  // namespace

// Takes the five corpus directories in a fixed order and fills each with its own kind of seed. A
// wrong argument count returns 2 before anything is written.
int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: make_fuzz_seeds RUN_DIR XML_DIR GLOBALS_DIR WGDOS_DIR RLE_DIR\n");
    return 2;
  }
  const std::string run = argv[1], xml = argv[2], globals = argv[3];
  write_wgdos_seeds(argv[4]);
  write_run_length_seeds(argv[5]);

  write_run_seed(run + "/one_field", levels_file(13, 13, 1, 1), 0);
  write_run_seed(run + "/levels_times_packed", levels_file(14, 16, 3, 2), 1);
  write_run_seed(run + "/blocks", levels_file(16, 13, 2, 1), 2);
  // The CF option (bit 4), in the classic format: a netCDF-4 seed (bits 5 and
  // 6) would spend most of the run's time creating HDF5 files.
  write_run_seed(run + "/cf_levels_times", levels_file(14, 16, 3, 2), 0x10);
  // 0x10 | 2 is 18: the run target gets mode 18 % 4 = 2, finds bit 4 set, and takes format (18 >>
  // 5) % 4 = 0.
  write_run_seed(run + "/cf_blocks", levels_file(16, 13, 2, 1), 0x10 | 2);
  {
    fx::FixtureFile file = levels_file(13, 14, 1, 2);
    fx::FixtureEntry rotated = fx::make_entry(13, 13, 3236, 58);
    rotated.set(tv::LBCODE, 101).set(tv::LBVC, 9).set(tv::LBTIM, 121);
    rotated.set_real(tv::BPLAT, 37.5f).set_real(tv::BPLON, 177.5f);
    rotated.set_real(tv::BHLEV, 500.0f).set_real(tv::BLEV, 0.5f);
    // The unused entry sits between two real ones, after the two times from levels_file, so a
    // reader has to pass over it and carry on.
    file.add(rotated).add(fx::unused_entry()).add(fx::make_entry(13, 13, 2, 1));
    file.declared_extra_entries = 2;
    write_run_seed(run + "/rotated_and_unused", file, 0);
    // The same fixture again, so this seed differs from the previous one only in its first byte.
    write_run_seed(run + "/cf_rotated_and_unused", file, 0x10);
  }
  {
    fx::FixtureFile file;
    fx::FixtureEntry ints = fx::make_entry(13, 13, 30, 23);
    ints.set(tv::LBUSER1, 2).set(tv::LBVC, 0).set(tv::LBUSER5, 3);
    // One value for each of the 169 points, all at the lowest signed 16-bit number.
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
  // The markup the count of nesting reads past: quoted "/>", comments,
  // CDATA, declarations, unquoted values, and nesting near the limit.
  write_bytes(xml + "/markup.xml",
              "<?xml version='1.0'?><!DOCTYPE m><m a=\"/>\" b='<c>'><!-- <d><d> -->"
              "<![CDATA[<e><e>]]><f g=h\"><i/></f></m>");
  std::string deep;
  // 300 opening tags and no closing one, to exercise the depth guard that the XML target checks.
  for (int i = 0; i < 300; ++i) deep += "<a>";
  write_bytes(xml + "/deep.xml", deep);

  write_bytes(globals + "/records.txt",
              "title string 3 Model run 7\nsource integer 3 1 -2 30\n"
              "lat float 1 0.1\nbounds double 2 -90 90\nflag short 1 -32768\n"
              "letters byte 2 7 A\nskipped Float 1 2\nConventions string 1 CF-1.4\n");
  write_bytes(globals + "/empty.txt", "");
  // The count promises four words but the file ends after two.
  write_bytes(globals + "/cut_short.txt", "title string 4 a b");
  // One count is negative, the other far larger than the single value that follows.
  write_bytes(globals + "/counts.txt", "a string -5 x\nb integer 2000000000 1\n");
  // The explicit length of 17 keeps the zero byte and the byte after it; without it the string
  // would end at the zero. The literal is split after \x7f because the E of ELF would otherwise be
  // read as another hex digit.
  write_bytes(globals + "/binary.txt", std::string("a string 1 \x7f"
                                                   "ELF\0\1",
                                                   17));
  return 0;
}
