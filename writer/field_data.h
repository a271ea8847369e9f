// Field values written into the data variables: floats, or packed 16-bit codes.
#pragma once

#include <string>
#include <vector>

#include "common/packing_mode.h"
#include "grouping/field_list.h"
#include "writer/field_values.h"
#include "writer/group_output.h"
#include "writer/packing.h"

class NcFile;

namespace tv {

// Each writes every cell of every group's variable (in the group's output,
// one per group in list order): the record's values at its own time and
// level, the fill value where no record exists. A record's words come from
// source, once, into one buffer reused from record to record. False when a
// netCDF call fails or a record's words cannot be delivered; then problem,
// if given, holds the delivery's line.
// A double variable's cells take the values of doubles for the records
// that hold them, the others' 32-bit values widened.
bool write_float_data(NcFile& file, const FieldList& field_list, const GroupOutputs& outputs,
                      const FieldSource& source = FieldSource(), std::string* problem = nullptr,
                      const DoubleValueSource* doubles = nullptr);
// packing holds one entry per group, in list order.
bool write_packed_data(NcFile& file, const FieldList& field_list, const GroupOutputs& outputs,
                       const std::vector<PackingParameters>& packing,
                       const FieldSource& source = FieldSource(), std::string* problem = nullptr);
bool write_block_packed_data(NcFile& file, const FieldList& field_list, const GroupOutputs& outputs,
                             const std::vector<PackingParameters>& packing,
                             const FieldSource& source = FieldSource(),
                             std::string* problem = nullptr);

class DirectOutput;
class ChunkOutput;
struct ChunkedVariable;

// The variable of each group (in list order) as a netCDF-4 file in data
// mode stores it in chunks of one field: its name, the size of its values,
// the cells its data fill. False when the file does not say.
bool chunked_variables(NcFile& file, const FieldList& field_list, const GroupOutputs& outputs,
                       std::vector<ChunkedVariable>& variables);

// The data of every group written as compressed chunks into output, which
// holds the variables that chunked_variables described: the same values,
// cell for cell, as the writers above.
bool write_data_in_chunks(ChunkOutput& output, const FieldList& field_list,
                          const std::vector<ChunkedVariable>& variables, PackingMode mode,
                          const std::vector<PackingParameters>& packing,
                          const FieldSource& source = FieldSource(),
                          std::string* problem = nullptr);

// The values of a one-dimensional float variable over the record
// dimension, one per record.
struct RecordCoordinate {
  int variable_id = -1;
  std::vector<float> values;
};

// The data of every group written straight into output, a file that the
// library has defined and closed, at the offsets its header holds; the
// same bytes as the writers above. variable_ids holds each group's
// variable id, in list order; packing is used in modes 1 and 2.
// record_coordinates go out with the records' data, each value at its
// place in its record, so that every record is written in one stream where
// the library would write a block for each.
bool write_data_directly(DirectOutput& output, const FieldList& field_list,
                         const std::vector<int>& variable_ids, PackingMode mode,
                         const std::vector<PackingParameters>& packing,
                         const FieldSource& source = FieldSource(), std::string* problem = nullptr,
                         const std::vector<RecordCoordinate>& record_coordinates = {});

}  // namespace tv
