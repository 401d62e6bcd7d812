// geo/gdal_metadata.h
//
// The GDAL metadata XML tag (42112) of a GeoTIFF: the file header's and the
// image subheader's fields under GDAL's NITF names (NITF_FTITLE, NITF_IID1,
// NITF_ILOC_ROW...), so that GDAL shows a written chip's header facts as it
// shows them for the NITF itself; per band written, its colour
// interpretation from IREPBAND and its ISUBCAT, NITF_IREP told of a band
// subset, the image comments, and NBITS for a depth stored widened.
// A reader would get wrong: fields that only describe the file's structure
// (lengths, counts, blocking, LUTs) are left out, as GDAL leaves them out;
// of a name that repeats only its first value is given, and a file header
// field hides the image field of the same name.
#pragma once

#include <tiffio.h>

#include <cstddef>
#include <string>
#include <vector>

#include "geo/sample_format.h"
#include "nitf/header.h"

namespace velkor_embed::geotiff {

inline constexpr ttag_t kGdalMetadataTag = 42112;
inline constexpr ttag_t kGdalNodataTag = 42113;

// The image's bands an output holds (0-based, in output order) and the
// TIFF photometric, which already says what the first band or three show
// (PHOTOMETRIC_RGB, PHOTOMETRIC_PALETTE).
struct BandsWritten {
    std::vector<uint32_t> bands;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
};

// "<GDALMetadata>\n  <Item name=...>...</Item>\n...</GDALMetadata>" for an
// output of the bands `written` of format `f`. Linear in the fields and bands.
// NITF_IREP is the image's when every band is written in order, else MONO
// for one band and MULTI for more; a band's COLORINTERP is given from its
// IREPBAND (R, G, B, M, Y, Cb, Cr) where the photometric does not say it.
std::string gdalMetadataXml(const nitf::FileHeader& file, const nitf::ImageSegment& image, const SampleFormat& f,
                            const BandsWritten& written);

// The items of the XML that belong to no band, in its order: the file's and
// the image's fields under GDAL's names (NITF_IREP as above for `bands`),
// NITF_FBKGC and NITF_IMAGE_COMMENTS; what Python's xarray attributes hold.
struct GdalItem {
    std::string name, value;
};
std::vector<GdalItem> gdalDatasetItems(const nitf::FileHeader& file, const nitf::ImageSegment& image,
                                       const std::vector<uint32_t>& bands);

// The same for the first `bands` bands in order, without a photometric's colours.
std::string gdalMetadataXml(const nitf::FileHeader& file, const nitf::ImageSegment& image, const SampleFormat& f,
                            size_t bands);

}  // namespace velkor_embed::geotiff
