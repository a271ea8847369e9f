// The names and the STASH description of the CF output's data variables:
// the variable name chosen by the naming, and the attributes that say which
// STASH code a variable holds and what it is.
#pragma once

#include <cstdint>
#include <string>

#include "config/stash_table.h"
#include "grouping/field_list.h"
#include "source/field_source.h"

class NcFile;
class NcVar;

namespace tv {

enum class VariableNaming { field, stash, short_name };

// The STASH code of a record: LBUSER4 with the sub-model (LBUSER7) that the
// source gives for its lookup entry. A source that gives none: the sub-model
// is taken as the atmosphere's.
StashCode record_stash_code(const FieldRecord& record, const FieldSource& source);

// "_min", "_max", "_var" and "_mean" for the time statistics of the
// processing code (LBPROC 4096, 8192, 65536, 128), in the order the cell
// methods name them; empty when it has none.
std::string statistic_suffix(std::int32_t processing_code);

// The name a variable of record's group takes before any counter: "field"
// and the field code under the field naming; the STASH text ("m01s03i236")
// under the stash naming, or the table's short name under the short naming
// where it has one, each followed by the statistic suffix. A record without
// a valid STASH code is named "field" and its field code, with the suffix.
std::string cf_base_name(VariableNaming naming, const FieldRecord& record, const StashCode& code);

// The CF output's STASH attributes of a variable: stash_section and
// stash_item as integers whatever the metadata file wrote, um_stash_source
// ("m01s03i236") unless the code is all zeros, and standard_name, long_name
// and units from the STASH table (or, for a code that is not valid, the
// field-code table) where the metadata file gives none.
bool add_cf_stash_attributes(NcFile& file, NcVar& variable, const FieldRecord& record,
                             const StashCode& code);

}  // namespace tv
