/* talvern: converts UM fields files and PP files into CF netCDF files. */
#ifndef TALVERN_H
#define TALVERN_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Converts the fields file at input_path into input_path followed by ".nc".
   xml_path names the variable-metadata XML file, global_attributes_path the
   global-attributes text file. mode 0 writes 32-bit floats, 1 packs the grid
   without its 5-point rim into 16-bit integers, 2 packs the means of 3 x 3
   blocks. Only the library's own form is read: 32-bit little-endian words
   with FIXHD(1) = -32768 and unpacked data (talvern_convert reads every form
   the model writes). Returns 0 on success and 1 on failure; failures are
   reported as one line on standard error. */
int talvern(const char* input_path, const char* xml_path, const char* global_attributes_path,
            int mode);

/* Output formats of talvern_convert. */
enum talvern_format {
  /* The classic format, or the 64-bit-offset format when the output exceeds
     the classic limits: what talvern writes. */
  TALVERN_FORMAT_CLASSIC = 0,
  TALVERN_FORMAT_64BIT_OFFSET = 1,
  TALVERN_FORMAT_NETCDF4 = 2,
  TALVERN_FORMAT_NETCDF4_CLASSIC = 3,
  /* A Zarr store (a directory) written through the netCDF library's NCZarr
     support, readable by Zarr readers such as xarray's open_zarr. */
  TALVERN_FORMAT_ZARR = 4
};

/* How talvern_convert names the data variables of the CF output (the
   names member of struct talvern_options). */
enum talvern_names {
  /* "field" and the field code (LBFC), as talvern names them. */
  TALVERN_NAMES_FIELD = 0,
  /* The STASH code in its text form, sub-model, section and item, as in
     "m01s03i236"; "field" and the field code where the header gives no
     valid STASH code. */
  TALVERN_NAMES_STASH = 1,
  /* The short name of the bundled STASH table ("tas" for m01s03i236) where
     it has one, otherwise as TALVERN_NAMES_STASH. */
  TALVERN_NAMES_SHORT = 2
};

/* Called by a conversion as it goes: done of total units (fields written,
   or for a merge inputs read) are complete. */
typedef void (*talvern_progress_function)(void* context, size_t done, size_t total);

/* The options of talvern_convert. The layout only ever grows at its end:
   struct_size tells the library how much of it the caller knows, and every
   member past that has its default. Fill it with talvern_options_init, then
   set what differs. */
struct talvern_options {
  size_t struct_size; /* sizeof(struct talvern_options) of the caller */

  /* A file whose land-sea mask (STASH 30) expands land/sea-compressed fields;
     NULL: the mask of the input itself. */
  const char* land_mask_path;

  /* Merging: when input_count is not 0, the input_count paths of input_paths
     are read, in order, as one input in place of input_path (which must then
     be NULL), and output_path must be given. */
  const char* const* input_paths;
  size_t input_count;
  /* Merging: an input that cannot be read is skipped with a warning line
     instead of failing the merge. */
  int keep_going;

  /* Non-zero: CF attributes, bounds and coordinates added to the output. */
  int cf;
  /* One of enum talvern_format. */
  int format;
  /* Deflate level 0..9 of the netCDF-4 formats; -1: the default (1). */
  int deflate;
  /* With cf: the command that made the output, which the "history"
     attribute records after the time of the conversion; NULL: the library
     names its own call. */
  const char* history;

  /* NULL: no progress is reported. */
  talvern_progress_function progress;
  void* progress_context;

  /* With cf: one of enum talvern_names. Under TALVERN_NAMES_STASH and
     TALVERN_NAMES_SHORT a time statistic of the field (LBPROC) adds "_min",
     "_max", "_var" or "_mean" to the name, and "_" with a counter follows
     only where two variables would still share a name. Without cf the
     variables keep talvern's names. */
  int names;

  /* Threads that compress the chunks of the netCDF-4 formats; 0: the whole
     number in the environment variable TALVERN_THREADS when it holds one
     above 0, otherwise one per processor this process may run on. */
  int threads;

  /* Selection by STASH code, section * 1000 + item (3236 for m01s03i236).
     include_count not 0: only fields of the include_count codes of
     include_codes are converted. Fields of the exclude_count codes of
     exclude_codes are left out. A code that matches no field is a warning
     line; a conversion left without any field fails. */
  const int* include_codes;
  size_t include_count;
  const int* exclude_codes;
  size_t exclude_count;

  /* Non-zero: pressure-level fields (LBVC 8) of STASH section 30 are masked
     below ground with their fraction-of-time-above-ground field (30.301
     for items 201-288 and 302-303, 30.304 for items 293-298) of the same
     time, level and grid: each value is divided by it, and is missing where
     it is at most below_ground_threshold (0 to 1, below 1). A field without
     its fraction is kept unmasked with a warning line. */
  int mask_below_ground;
  double below_ground_threshold;

  /* Non-zero: the fields of 64-bit inputs stored as 64-bit reals
     (unpacked or land/sea-compressed) keep their values exactly: a
     variable holding such a field is written as doubles, its other fields
     widened. Only with mode 0; 0: every real is rounded to 32 bits. */
  int float64;
};

/* Sets every member of the first size bytes of options to its default and
   struct_size to size: pass sizeof of the caller's struct, so that a
   library newer than the caller's header writes no member the caller's
   struct does not hold. */
void talvern_options_init_size(struct talvern_options* options, size_t size);

/* Callers built against an earlier header call this one: it fills only the
   members that the first layout held (land_mask_path to progress_context),
   so it never writes past a struct of that layout. */
void talvern_options_init(struct talvern_options* options);

/* Sets every member of options to its default, struct_size included, for
   the layout this header declares. */
#define talvern_options_init(options) talvern_options_init_size((options), sizeof *(options))

/* Converts input_path, in any form the model writes (fields files of 64- or
   32-bit words in either byte order, PP files, gzip-compressed files of
   either, with WGDOS, CRAY 32-bit, run-length and land/sea-compressed fields),
   into output_path (NULL: input_path followed by ".nc", or ".zarr" for a
   Zarr store). The side files and the mode are those of talvern; options
   may be NULL for every default,
   which give talvern's own output. Fields whose header marks them as not
   written (LBREL neither 2 nor 3) are left out, with a warning each.
   Returns 0 on success and 1 on failure, with one line on standard error
   (for an input that is not UM output, one that says what it is);
   warnings are lines of their own that begin "talvern: warning:". */
int talvern_convert(const char* input_path, const char* output_path, const char* xml_path,
                    const char* global_attributes_path, int mode,
                    const struct talvern_options* options);

#ifdef __cplusplus
}
#endif

#endif
