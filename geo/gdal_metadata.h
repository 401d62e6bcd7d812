// geo/gdal_metadata.h
//
// The GDAL metadata XML tag (42112) of a GeoTIFF: the file header's and the
// image subheader's fields under GDAL's NITF names (NITF_FTITLE, NITF_IID1,
// NITF_ILOC_ROW...), so that GDAL shows a written chip's header facts as it
// shows them for the NITF itself, and NBITS per band for a depth stored
// widened.
// A reader would get wrong: fields that only describe the file's structure
// (lengths, counts, blocking, LUTs) are left out, as GDAL leaves them out;
// of a name that repeats only its first value is given, and a file header
// field hides the image field of the same name.
#pragma once

#include <tiffio.h>

#include <cstddef>
#include <string>

#include "geo/sample_format.h"
#include "nitf/header.h"

namespace velkor_embed::geotiff {

inline constexpr ttag_t kGdalMetadataTag = 42112;

// "<GDALMetadata>\n  <Item name=...>...</Item>\n...</GDALMetadata>" for an
// output of `bands` bands of format `f`. Linear in the fields and bands.
std::string gdalMetadataXml(const nitf::FileHeader& file, const nitf::ImageSegment& image, const SampleFormat& f,
                            size_t bands);

}  // namespace velkor_embed::geotiff
