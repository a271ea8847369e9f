/*
 * Checks xml_shape, which counts the elements of an XML text and how deep they nest, and the
 * limits that metadata files are held to. The first test feeds texts straight to xml_shape. The
 * second writes files and takes them through load_variable_metadata and read_variable_metadata,
 * then compares the refusal text left in the metadata.
 */
#include "config/xml_shape.h"

#include <gtest/gtest.h>

#include <string>

#include "config/variable_metadata.h"
#include "tests/support/test_files.h"

namespace tv {
namespace {

using testing_support::capture_stderr;
using testing_support::TempDir;
using testing_support::write_text;

// Gives depth elements, one inside the other, so depth and element count are equal: 2 gives
// <a><a></a></a>.
std::string nested(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "<a>";
  for (std::size_t i = 0; i < depth; ++i) text += "</a>";
  return text;
}

TEST(XmlShape, CountsElementsAndNestingAsTheParserSeesThem) {
  // An empty element counts for depth as well as number, so <m><a/></m> is 2 deep. The quote cases
  // fail if quotes are tracked wrongly: in x=b" the quote opens nothing, and taking it as an
  // opening would hide the tags behind it. Stray end tags at the top must leave the depth at 0, or
  // the two elements after them would be counted too shallow.
  const struct {
    const char* name;
    std::string text;
    std::size_t depth, elements;
  } kCases[] = {
      {"empty", "", 0, 0},
      {"metadata",
       "<?xml version=\"1.0\"?><m><levels><level type=\"8\"><units>hPa</units>"
       "</level></levels><variables/></m>",
       4, 5},
      {"empty elements", "<m><a/><b x='1'/><c /></m>", 2, 4},
      {"'/>' inside a quoted value", "<a x=\"/>\"><a x='/>'><a/></a></a>", 3, 3},
      {"quote inside an unquoted value", "<a x=b\"><a><a></a></a></a>", 3, 3},
      {"tags inside a comment", "<m><!-- <a><a><a> --></m>", 1, 1},
      {"tags inside CDATA", "<m><![CDATA[<a><a>]]></m>", 1, 1},
      {"an unclosed comment hides the rest", "<m><!-- <a><a>", 1, 1},
      {"declaration and doctype", "<?xml version=\"1.0\"?><!DOCTYPE m><m></m>", 1, 1},
      {"end tags never go below the top", "</a></a><a><a></a></a>", 2, 2},
      {"deep", nested(50000), 50000, 50000},
  };
  for (const auto& c : kCases) {
    const XmlShape shape = xml_shape(c.text);
    EXPECT_EQ(shape.depth, c.depth) << c.name;
    EXPECT_EQ(shape.elements, c.elements) << c.name;
  }
}

TEST(XmlShape, MetadataBeyondTheLimitsIsRefused) {
  std::string many = "<m><variables>";
  // The loop writes 250001 elements, one above the limit; m and variables bring the total to the
  // 250003 in the message.
  for (std::size_t i = 0; i <= kMetadataMaxElements; ++i) many += "<v/>";
  many += "</variables></m>";
  const struct {
    const char* name;
    std::string text;
    const char* refusal;
  } kCases[] = {
      // Parsed, this depth overflows the stack of the thread that reads it.
      {"50,000 deep", "<m>" + nested(50000) + "</m>",
       "nests elements 50001 deep, deeper than the 256 allowed"},
      {"just too deep", nested(kMetadataMaxDepth + 1),
       "nests elements 257 deep, deeper than the 256 allowed"},
      {"too many elements", many, "holds 250003 elements, more than the 250000 allowed"},
      {"too large", std::string(kMetadataMaxBytes + 1, ' '),
       "is larger than the 16 MiB a metadata file may hold"},
      // The declaration's quoted value hides a comment's start from the
      // parser, not from the count: the parsed tree's own depth refuses it.
      {"deeper than the count says", "<?xml version=\"1><!-- \"?>" + nested(300),
       "nests elements 300 deep, deeper than the 256 allowed"},
      {"at the depth limit", nested(kMetadataMaxDepth), ""},
  };
  for (const auto& c : kCases) {
    TempDir dir;
    write_text(dir.file("metadata.xml"), c.text);
    VariableMetadata metadata;
    const std::string errors = capture_stderr([&] {
      metadata = load_variable_metadata(dir.file("metadata.xml"));
      read_variable_metadata(metadata);
    });
    // Looked at after both steps, so a refusal by either one is seen. An empty text means the file
    // was within the limits, as at exactly 256 deep.
    EXPECT_EQ(metadata.refusal, c.refusal) << c.name;
  }
}

}  // namespace
}  // namespace tv
