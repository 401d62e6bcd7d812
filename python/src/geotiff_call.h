// python/src/geotiff_call.h
//
// Image.to_geotiff and SicdImage.to_geotiff: one image segment's (or a SICD's) region written as a GeoTIFF or COG
// by the embedding layer's writer (geo/geotiff_writer.h) into the tool's
// atomic output file (files/output_file.h: the umask's mode, no temporary
// file left by SIGTERM or SIGHUP), with the GIL released while it reads
// and compresses, and stopped by Ctrl-C (python/src/interruptible.h):
// KeyboardInterrupt, nothing written. Also the GDAL items of the metadata
// written, which the xarray backend gives as attributes.
// A reader would get wrong: the headers are read again here (the writer
// needs the whole description), and each strip's read is checked against
// `expected`, the file as velkor.open recorded it.
#pragma once

#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "embed/sicd_image.h"
#include "python/src/segment_call.h"

namespace velkor_python {

// `rows` and `cols` are (start, step, count) with at least one position;
// `bands` 0-based (empty: every band). The file is checked against the
// segment's headers after every read. `complex`: band pairs as complex
// samples (a PVTYPE C image is complex either way), `bands` then count pairs.
void writeGeoTiff(const Segment& segment, const std::string& output, const std::vector<uint32_t>& rows,
                  const std::vector<uint32_t>& cols, const std::vector<uint32_t>& bands, int tile,
                  const std::string& compress, bool planar, bool cog, const std::string& resampling, bool complex);

// SicdImage.to_geotiff: the region of a SICD joined over its segments, as
// complex samples; each segment's reads checked against its headers.
void writeSicdGeoTiff(const velkor_embed::SicdImage& sicd, const std::string& output, const std::vector<uint32_t>& rows,
                      const std::vector<uint32_t>& cols, const std::vector<uint32_t>& bands, int tile,
                      const std::string& compress, bool planar, bool cog, const std::string& resampling);

// The image's NITF_* items under GDAL's names, as the GeoTIFF's metadata
// gives them for all its bands: a list of (name, value), values as Latin-1
// text (the xarray attributes).
pybind11::list gdalItems(const Segment& segment);

}  // namespace velkor_python
