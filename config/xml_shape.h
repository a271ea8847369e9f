// The nesting depth and element count of an XML text, found in one pass
// without building anything, so that a metadata file the parser would take
// too much stack or memory for is refused before it is parsed.
#pragma once

#include <cstddef>
#include <string>

namespace tv {

struct XmlShape {
  std::size_t depth = 0;     // the deepest nesting of elements
  std::size_t elements = 0;  // start tags
};

// Counts as the parser reads well-formed text: comments, CDATA sections,
// declarations and other "<!" or "<?" markup hold no elements, and a quoted
// attribute value holds no markup. Malformed text can be read otherwise by
// the parser, so the reader checks the depth of the parsed tree as well.
XmlShape xml_shape(const std::string& text);

}  // namespace tv
