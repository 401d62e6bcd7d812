// geo/complex_source.h
//
// The GeoTIFF source of complex samples: one image segment's complex read
// (band pairs, or PVTYPE C), or a SICD joined over its image segments, each
// window of the writer read through the read request (readSegment,
// readSicdImage). The footprint of a split SICD is its first segment's top
// corners and its last segment's bottom ones; its RPC model is kept only
// when it is in one segment (a segment's model is of that segment's rows).
// A reader would get wrong: these are inline on purpose: velkor_geo.so has
// no embedding layer, so the read they call is compiled into the front end
// (the tool, Python) that builds the source, never into the library.
#pragma once

#include <memory>

#include "embed/segment_read.h"
#include "embed/sicd_image.h"
#include "geo/geotiff_writer.h"

namespace velkor_embed {

// The request's own fields for each window: order C, every complex band,
// the machine's byte order, one thread (the writer's windows are read on
// the pool already).
inline SegmentRead complexWindowRequest(const SegmentRead& base, const AxisRange& rows, const AxisRange& cols)
{
    SegmentRead q = base;
    q.rows = {rows.start, rows.incr, rows.count()};
    q.cols = {cols.start, cols.incr, cols.count()};
    q.bands.clear();
    q.order = MemoryOrder::C;
    q.toNative = true;
    q.applyLut = false;
    q.complex = true;
    q.threads = 1;
    return q;
}

// `base` gives the checks of each read (allowTruncated, afterModuleCall,
// neededEndAtLeast); the window, the bands and the checks after each
// window (afterRead) are the caller's to set.
inline GeoTiffSource complexGeoTiffSourceOf(const OpenedSegment& segment, const SegmentRead& base)
{
    GeoTiffSource s = geoTiffSourceOf(segment.path, segment.headers->file, segment.number);
    s.complexRead = [segment, base](const AxisRange& rows, const AxisRange& cols) {
        return readSegment(segment, complexWindowRequest(base, rows, cols));
    };
    return s;
}

inline GeoTiffSource sicdGeoTiffSourceOf(const SicdImage& sicd, const SegmentRead& base)
{
    const OpenedSegment& first = sicd.pieces.front().segment;
    const OpenedSegment& last = sicd.pieces.back().segment;
    GeoTiffSource s = geoTiffSourceOf(first.path, first.headers->file, first.number);
    if (sicd.pieces.size() > 1) {
        const GeoTiffSource bottom = geoTiffSourceOf(last.path, last.headers->file, last.number);
        s.rpc.reset();
        s.imageRows = sicd.rows;
        if (s.footprint.decoded && bottom.footprint.decoded && s.footprint.onUtmGrid == bottom.footprint.onUtmGrid) {
            s.footprint.corners[2] = bottom.footprint.corners[2];
            s.footprint.corners[3] = bottom.footprint.corners[3];
            s.footprint.utmCorners[2] = bottom.footprint.utmCorners[2];
            s.footprint.utmCorners[3] = bottom.footprint.utmCorners[3];
        } else {
            s.footprint.decoded = false;
            s.footprint.problem = "the SICD's segments do not both give decoded corners";
        }
    }
    auto image = std::make_shared<const SicdImage>(sicd);
    s.complexRead = [image, base](const AxisRange& rows, const AxisRange& cols) {
        return readSicdImage(*image, complexWindowRequest(base, rows, cols));
    };
    return s;
}

}  // namespace velkor_embed
