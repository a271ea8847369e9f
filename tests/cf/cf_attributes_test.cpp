// cell_methods and comment from the processing code, by time axis kind.
#include "cf/cf_attributes.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

// Checks the cell_methods and comment strings built from a processing code, a time code and a kind
// of time axis. A table holds the inputs with both expected strings, and one loop runs its rows
// against these shared dimension names. A separate test copies the names and sets the single-point
// flag, which the table leaves false.
const CellDimensions kDimensions{"time2", "z1", "latitude0", "longitude0", false};

struct MethodsCase {
  const char* name;
  std::int32_t processing_code;
  std::int32_t time_code;
  CfTimeKind time_kind;
  const char* methods;
  const char* comment;
};

// The processing codes are sums of bits: 128 | 8192 is 8320 and expects the maximum named before
// the mean. The hundreds digit of the time code gives the interval in hours, so 321 expects 3
// hours, 122 expects 1 hour and 22 expects no interval.
const MethodsCase kMethods[] = {
    {"instantaneous", 0, 1, CfTimeKind::instant, "", ""},
    {"monthly mean", 128, 122, CfTimeKind::bounded, "time2: mean (interval: 1 hours)", ""},
    {"mean without sampling interval", 128, 22, CfTimeKind::bounded, "time2: mean", ""},
    {"maximum of means, statistics in order", 128 | 8192, 321, CfTimeKind::bounded,
     "time2: maximum time2: mean (interval: 3 hours)", ""},
    {"minimum, variance", 4096 | 65536, 21, CfTimeKind::bounded, "time2: minimum time2: variance",
     ""},
    {"climatology", 128, 131, CfTimeKind::climatology,
     "time2: mean within years (interval: 1 hours) time2: mean over years", ""},
    {"zonal mean of a mean", 64 | 128, 22, CfTimeKind::bounded, "longitude0: mean time2: mean", ""},
    {"layer and ensemble means", 2048 | 131072, 0, CfTimeKind::instant,
     "z1: mean realization: mean", ""},
    {"mean without a period goes to the comment", 128, 1, CfTimeKind::instant, "",
     "processing: time: mean"},
    {"mean on a dateless axis", 128, 0, CfTimeKind::dateless, "", "processing: time: mean"},
    {"bits without a CF method", 1 | 32 | 1024, 22, CfTimeKind::bounded, "",
     "processing: lon: lat: time: difference from another experiment time: derivative level: "
     "difference between fields at BLEV and BRLEV"},
};

TEST(CfCellMethods, FromTheProcessingCode) {
  for (const MethodsCase& c : kMethods) {
    const CellMethods cell =
        cf_cell_methods(c.processing_code, c.time_code, c.time_kind, kDimensions);
    // Both strings are compared for each row, so an empty one asserts that nothing is said there.
    EXPECT_EQ(cell.methods, c.methods) << c.name;
    EXPECT_EQ(cell.comment, c.comment) << c.name;
  }
}

TEST(CfCellMethods, AZonalMeanOfOnePointIsAnAreaMean) {
  CellDimensions point = kDimensions;
  // In the table, bit 64 averages over longitude0 alone; with this flag set the same bit must name
  // both horizontal dimensions.
  point.single_point = true;
  EXPECT_EQ(cf_cell_methods(64, 0, CfTimeKind::instant, point).methods,
            "latitude0: longitude0: mean");
}

}  // namespace
}  // namespace tv
