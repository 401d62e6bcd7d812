// geo/georeferencing.cpp
//
// See georeferencing.h: the GeoTIFF keys and tags of a georeference; the
// fit itself is geotransform_fit.cpp's.
#include "geo/georeferencing.h"

#include <geotiff/geotiffio.h>
#include <geotiff/xtiffio.h>

#include "geo/tiff_io.h"

namespace velkor_embed::geotiff {

namespace {

void writeGeoKeys(TIFF* tif, const Georeference& g)
{
    // Returns before any tag or key is set; writeGeoreference still writes the RPC tag in this
    // case.
    if (g.kind == Georeference::Kind::None) return;
    if (g.kind == Georeference::Kind::Gcps) {
        TIFFSetField(tif, TIFFTAG_GEOTIEPOINTS, static_cast<uint32_t>(g.tiepoints.size()), g.tiepoints.data());
    } else if (g.transform[2] == 0 && g.transform[4] == 0) {
        // The pixel scale is stored positive for rows running downwards, so the row step changes
        // sign: -10 becomes 10. The tie point places pixel (0, 0) at transform[0], transform[3].
        const double scale[3] = {g.transform[1], -g.transform[5], 0};
        const double tie[6] = {0, 0, 0, g.transform[0], g.transform[3], 0};
        TIFFSetField(tif, TIFFTAG_GEOPIXELSCALE, 3, scale);
        TIFFSetField(tif, TIFFTAG_GEOTIEPOINTS, 6, tie);
    } else {
        const auto& t = g.transform;
        // A rotated or sheared grid needs the full 4 by 4 matrix, row by row: x = t[1]*column +
        // t[2]*row + t[0], and y = t[4]*column + t[5]*row + t[3].
        const double m[16] = {t[1], t[2], 0, t[0], t[4], t[5], 0, t[3], 0, 0, 0, 0, 0, 0, 0, 1};
        TIFFSetField(tif, TIFFTAG_GEOTRANSMATRIX, 16, m);
    }
    GTIF* gtif = GTIFNew(tif);
    if (!gtif) failTiff("cannot write the GeoTIFF keys");
    GTIFKeySet(gtif, GTRasterTypeGeoKey, TYPE_SHORT, 1, RasterPixelIsArea);
    // Every code other than 4326 is written as a projected system in metres, so `epsg` must name
    // one.
    if (g.epsg == 4326) {
        GTIFKeySet(gtif, GTModelTypeGeoKey, TYPE_SHORT, 1, ModelTypeGeographic);
        GTIFKeySet(gtif, GeographicTypeGeoKey, TYPE_SHORT, 1, 4326);
        GTIFKeySet(gtif, GeogAngularUnitsGeoKey, TYPE_SHORT, 1, Angular_Degree);
    } else {
        GTIFKeySet(gtif, GTModelTypeGeoKey, TYPE_SHORT, 1, ModelTypeProjected);
        GTIFKeySet(gtif, ProjectedCSTypeGeoKey, TYPE_SHORT, 1, g.epsg);
        GTIFKeySet(gtif, ProjLinearUnitsGeoKey, TYPE_SHORT, 1, Linear_Meter);
    }
    // The keys are only held in `gtif` until this call puts them into the TIFF's tags, so it must
    // come before GTIFFree.
    GTIFWriteKeys(gtif);
    GTIFFree(gtif);
}

}  // namespace

void writeGeoreference(TIFF* tif, const Georeference& g)
{
    writeGeoKeys(tif, g);
    if (g.rpc) TIFFSetField(tif, kRpcTag, 92, g.rpc->data());
}

}  // namespace velkor_embed::geotiff
