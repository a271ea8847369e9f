/*
 * Checks how the text values of global attributes turn into numbers and characters, and how sets
 * of records come out in a netCDF file. The first half runs tables of text through the converters;
 * the numeric ones give 0 for unreadable text and clamp what is out of range. The second half
 * takes a set built in memory or loaded from a text file, writes it to a file that is closed
 * again, and reads names, types, lengths and values back through a separate reader.
 */
#include <gtest/gtest.h>
#include <netcdfcpp.h>

#include <cfloat>
#include <cstdint>
#include <locale>
#include <string>
#include <vector>

#include "config/global_attributes.h"
#include "tests/support/nc_read.h"
#include "tests/support/test_files.h"

namespace tv {
namespace {

using nc_read::NcIn;
using testing_support::capture_stderr;
using testing_support::TempDir;
using testing_support::write_text;

// --- conversions ---------------------------------------------------------

struct IntCase {
  const char* name;
  const char* text;
  std::int32_t value;
};

// Reading stops at the first character that cannot continue a decimal integer, so "3.9" gives 3
// and "0x10" gives the 0 before the x. Text with no digit after an optional single sign gives 0,
// which a caller cannot tell from a real zero.
const IntCase kInts[] = {
    {"plain", "42", 42},
    {"negative", "-2", -2},
    {"plus sign", "+7", 7},
    {"leading blanks", " \t\n5", 5},
    {"trailing letters ignored", "12abc", 12},
    {"decimal point ends the number", "3.9", 3},
    {"exponent ends the number", "1e3", 1},
    {"hex prefix reads the zero", "0x10", 0},
    {"no number", "abc", 0},
    {"sign only", "-", 0},
    {"two signs", "+-5", 0},
    {"empty", "", 0},
    {"minimum", "-2147483648", INT32_MIN},
    {"maximum", "2147483647", INT32_MAX},
    {"above range clamps", "2147483648", INT32_MAX},
    {"below range clamps", "-2147483649", INT32_MIN},
    {"many digits clamp", "123456789012345678901234567890", INT32_MAX},
};

TEST(TextToInt, ReadsLeadingDecimalClamped) {
  for (const IntCase& c : kInts) EXPECT_EQ(text_to_int(c.text), c.value) << c.name;
}

// The limits are those of 16 bits, and they hold for text that does not fit 32 bits either:
// "-99999999999" gives -32768, not the low bits of a wrapped number.
const IntCase kShorts[] = {
    {"plain", "-12", -12},
    {"trailing letters ignored", "300kg", 300},
    {"no number", "x1", 0},
    {"minimum", "-32768", -32768},
    {"maximum", "32767", 32767},
    {"above range clamps", "32768", 32767},
    {"below range clamps", "-40000", -32768},
    {"beyond 32 bits clamps", "-99999999999", -32768},
};

TEST(TextToShort, ReadsLeadingDecimalClamped) {
  for (const IntCase& c : kShorts) EXPECT_EQ(text_to_short(c.text), c.value) << c.name;
}

struct RealCase {
  const char* name;
  const char* text;
  double value;
};

const RealCase kDoubles[] = {
    {"decimal", "0.1", 0.1},
    {"exponent", "25e-1", 2.5},
    {"capital exponent with sign", "1E+3", 1000.0},
    {"no integer part", "-.5", -0.5},
    {"no fraction digits", "5.", 5.0},
    {"leading blanks", "  7.25", 7.25},
    {"trailing text ignored", "5.5kg", 5.5},
    {"no number", "abc", 0.0},
    {"exponent without digits", "1e", 0.0},
    {"infinity is not a number", "inf", 0.0},
    {"overflow gives the largest value", "1e400", DBL_MAX},
    {"negative overflow", "-1e400", -DBL_MAX},
};

TEST(TextToDouble, ReadsLikeClassicStreamInput) {
  for (const RealCase& c : kDoubles) EXPECT_EQ(text_to_double(c.text), c.value) << c.name;
}

// The expected value of "0.1" is the float 0.1f widened to double, since the double 0.1 is a
// different number and the comparison is exact.
const RealCase kFloats[] = {
    {"decimal rounded to float", "0.1", static_cast<double>(0.1f)},
    {"exponent", "1e3", 1000.0},
    {"trailing text ignored", "2.5x", 2.5},
    {"no number", ".", 0.0},
    {"overflow gives the largest value", "1e40", FLT_MAX},
};

TEST(TextToFloat, ReadsLikeClassicStreamInput) {
  for (const RealCase& c : kFloats) {
    EXPECT_EQ(static_cast<double>(text_to_float(c.text)), c.value) << c.name;
  }
}

// A global locale whose decimal separator is a comma must not change how
// values are read.
struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST(TextToDouble, IgnoresTheGlobalLocale) {
  // The new locale owns the facet and deletes it with its last reference. The call returns the old
  // global locale, kept for putting back.
  const std::locale previous =
      std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  const double from_double = text_to_double("2.5");
  const float from_float = text_to_float("0.75");
  // Restored before the checks, so that neither their messages nor later tests run under the comma
  // locale.
  std::locale::global(previous);
  EXPECT_EQ(from_double, 2.5);
  EXPECT_EQ(from_float, 0.75f);
}

struct CharCase {
  const char* name;
  const char* text;
  char value;
};

// The result is the character itself, not a number read as a character code: "65" gives '6', not
// 'A'.
const CharCase kChars[] = {
    {"digit stays a character", "7", '7'},
    {"first character of a number", "65", '6'},
    {"letter", "A", 'A'},
    {"leading blanks skipped", " \tx", 'x'},
    {"empty gives zero", "", '\0'},
};

TEST(TextToChar, GivesFirstNonBlankCharacter) {
  for (const CharCase& c : kChars) EXPECT_EQ(text_to_char(c.text), c.value) << c.name;
}

// --- writing into a netCDF file -------------------------------------------

GlobalAttributeSet loaded_set(std::vector<TypedAttribute> records) {
  // Builds in memory a set marked as loaded, with max_value_count raised to the longest value list
  // among the records; two records with 1 and 3 values give 3.
  GlobalAttributeSet set;
  set.loaded = true;
  for (const TypedAttribute& r : records) {
    if (static_cast<std::int32_t>(r.values.size()) > set.max_value_count) {
      set.max_value_count = static_cast<std::int32_t>(r.values.size());
    }
  }
  // Moved only after the loop, which still reads the records.
  set.global_group.attributes = std::move(records);
  return set;
}

// Writes the set into a fresh classic file at path and closes it.
bool write_file(const std::string& path, const GlobalAttributeSet& set) {
  // While this object lives, the netCDF C++ library neither prints its errors nor ends the process
  // on them, so a failed write comes back as false.
  NcError quiet(NcError::silent_nonfatal);
  // Replace overwrites an existing file, which lets the tests use one path for case after case.
  NcFile file(path.c_str(), NcFile::Replace);
  EXPECT_TRUE(file.is_valid()) << path;
  const bool ok = write_global_attributes(file, set);
  // Closed before returning, so that the readers find the complete file on disk.
  file.close();
  return ok;
}

std::vector<std::string> global_names(const std::string& path) {
  NcIn in(path);
  EXPECT_TRUE(in.ok()) << path;
  return in.attribute_names("");
}

const std::vector<std::string> kOnlyConventions = {"Conventions"};

TEST(WriteGlobalAttributes, WithoutRecordsOnlyConventions) {
  TempDir dir;
  write_text(dir.file("empty.txt"), "\n");
  GlobalAttributeSet from_empty_file;
  ASSERT_TRUE(load_global_attributes(from_empty_file, dir.file("empty.txt")));
  // This set does hold a title record; with loaded false, that record must not reach the file.
  GlobalAttributeSet not_loaded = loaded_set({{"string", "title", {"x"}}});
  not_loaded.loaded = false;

  struct Case {
    const char* name;
    const GlobalAttributeSet& set;
  };
  const Case cases[] = {{"set never loaded", not_loaded}, {"empty file", from_empty_file}};
  for (const Case& c : cases) {
    const std::string path = dir.file("out.nc");
    EXPECT_TRUE(write_file(path, c.set)) << c.name;
    EXPECT_EQ(global_names(path), kOnlyConventions) << c.name;
    NcIn in(path);
    EXPECT_EQ(in.attribute_type("", "Conventions"), NC_CHAR) << c.name;
    EXPECT_EQ(in.text_attribute("", "Conventions"), "CF-1.3") << c.name;
  }
}

struct TypeCase {
  const char* name;
  TypedAttribute record;
  nc_type type;
  std::size_t length;
  std::string text;             // char attributes
  std::vector<double> numbers;  // numeric attributes
};

// A byte attribute takes the first character of each value, so "7", "A", "65" become the text
// "7A6". String values are joined by commas, which count towards the length: three letters give 5.
// Numbers follow the converters' rules, so the short "40000" is stored as 32767.
const TypeCase kTypes[] = {
    {"string, one value", {"string", "a", {"abc"}}, NC_CHAR, 3, "abc", {}},
    {"string values joined by commas", {"string", "a", {"a", "b", "c"}}, NC_CHAR, 5, "a,b,c", {}},
    {"string without values", {"string", "a", {}}, NC_CHAR, 0, "", {}},
    {"integer", {"integer", "a", {"1", "-2", "30"}}, NC_INT, 3, "", {1, -2, 30}},
    {"integer without values", {"integer", "a", {}}, NC_INT, 0, "", {}},
    {"integer clamped and unreadable",
     {"integer", "a", {"3000000000", "x"}},
     NC_INT,
     2,
     "",
     {INT32_MAX, 0}},
    {"float", {"float", "a", {"0.1", "1e3"}}, NC_FLOAT, 2, "", {static_cast<double>(0.1f), 1000}},
    {"double", {"double", "a", {"25e-1", "-90"}}, NC_DOUBLE, 2, "", {2.5, -90}},
    {"short", {"short", "a", {"-32768", "40000"}}, NC_SHORT, 2, "", {-32768, 32767}},
    {"byte gives characters", {"byte", "a", {"7", "A", "65"}}, NC_CHAR, 3, "7A6", {}},
    {"byte without values", {"byte", "a", {}}, NC_CHAR, 0, "", {}},
};

TEST(WriteGlobalAttributes, ConvertsEachType) {
  TempDir dir;
  for (const TypeCase& c : kTypes) {
    const std::string path = dir.file("out.nc");
    ASSERT_TRUE(write_file(path, loaded_set({c.record}))) << c.name;
    NcIn in(path);
    ASSERT_TRUE(in.ok()) << c.name;
    EXPECT_EQ(in.attribute_names(""), (std::vector<std::string>{"Conventions", "a"})) << c.name;
    EXPECT_EQ(in.attribute_type("", "a"), c.type) << c.name;
    EXPECT_EQ(in.attribute_length("", "a"), c.length) << c.name;
    if (c.type == NC_CHAR) {
      EXPECT_EQ(in.text_attribute("", "a"), c.text) << c.name;
    } else if (c.length > 0) {
      // Numbers are read back only where there are some; for an attribute without values, type and
      // length are the whole check.
      EXPECT_EQ(in.numeric_attribute("", "a"), c.numbers) << c.name;
    }
  }
}

TEST(WriteGlobalAttributes, UnknownTypeNamesWriteNothing) {
  TempDir dir;
  const std::string path = dir.file("out.nc");
  // Type names match exactly, case included: "int" is not "integer" and "Float" is not "float".
  // Such records are skipped without a message, and the write still counts as successful.
  const GlobalAttributeSet set = loaded_set({{"int", "a", {"1"}},
                                             {"Float", "b", {"1.5"}},
                                             {"text", "c", {"x"}},
                                             {"String", "d", {"y"}},
                                             {"", "e", {"z"}}});
  bool ok = false;
  const std::string errors = capture_stderr([&] { ok = write_file(path, set); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(errors, "");
  EXPECT_EQ(global_names(path), kOnlyConventions);
}

// Records come out in file order, and a later record of an existing name,
// "Conventions" included, replaces the earlier value in place.
TEST(WriteGlobalAttributes, FileOrderAndLaterRecordsWin) {
  TempDir dir;
  write_text(dir.file("globals.txt"),
             "title string 3 Model run 7\n"
             "Conventions string 1 CF-1.4\n"
             "bounds double 2 -90 90\n"
             "title string 1 second\n"
             "flag byte 1 Y\n");
  GlobalAttributeSet set;
  ASSERT_TRUE(load_global_attributes(set, dir.file("globals.txt")));
  const std::string path = dir.file("out.nc");
  ASSERT_TRUE(write_file(path, set));

  NcIn in(path);
  ASSERT_TRUE(in.ok());
  // Conventions comes first although its record is second in the file, because it is written
  // before the records. The title keeps its place ahead of bounds when the fourth record changes
  // its value.
  EXPECT_EQ(in.attribute_names(""),
            (std::vector<std::string>{"Conventions", "title", "bounds", "flag"}));
  EXPECT_EQ(in.text_attribute("", "Conventions"), "CF-1.4");
  EXPECT_EQ(in.text_attribute("", "title"), "second");
  EXPECT_EQ(in.numeric_attribute("", "bounds"), (std::vector<double>{-90, 90}));
  EXPECT_EQ(in.text_attribute("", "flag"), "Y");
}

TEST(WriteGlobalAttributes, NetcdfFailureGivesFalse) {
  TempDir dir;
  const std::string path = dir.file("out.nc");

  // A slash is not allowed in a netCDF name. The valid record before it does not save the result.
  const GlobalAttributeSet bad_name =
      loaded_set({{"string", "good", {"x"}}, {"integer", "bad/name", {"1"}}});
  EXPECT_FALSE(write_file(path, bad_name)) << "invalid attribute name";

  // Creates a valid file first, so that the read-only open below succeeds and the failure comes
  // from the writing alone.
  ASSERT_TRUE(write_file(path, loaded_set({})));
  NcError quiet(NcError::silent_nonfatal);
  NcFile read_only(path.c_str(), NcFile::ReadOnly);
  ASSERT_TRUE(read_only.is_valid());
  // Even a set without records fails here, as Conventions is still to be written.
  EXPECT_FALSE(write_global_attributes(read_only, loaded_set({}))) << "read-only file";
}

}  // namespace
}  // namespace tv
