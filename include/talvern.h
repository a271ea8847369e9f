/* talvern: converts a UM fields file into a CF netCDF file. */
#ifndef TALVERN_H
#define TALVERN_H

#ifdef __cplusplus
extern "C" {
#endif

/* Converts the fields file at input_path into input_path followed by ".nc".
   xml_path names the variable-metadata XML file, global_attributes_path the
   global-attributes text file. mode 0 writes 32-bit floats, 1 packs the grid
   without its 5-point rim into 16-bit integers, 2 packs the means of 3 x 3
   blocks. Returns 0 on success and 1 on failure; failures are reported as one
   line on standard error. */
int talvern(const char* input_path, const char* xml_path, const char* global_attributes_path,
            int mode);

#ifdef __cplusplus
}
#endif

#endif
