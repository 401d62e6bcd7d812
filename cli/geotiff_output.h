// cli/geotiff_output.h
//
// `velkor read FILE -o OUT.tif`: the chosen window, steps and bands of one
// image segment written as a GeoTIFF (geo/geotiff_writer.h) into an
// atomic output (files/output_file.h), with progress as every long write
// shows it (cli/progress.h).
// Complex samples (--complex, PVTYPE C, --sicd) go through the same writer
// from a complex source (geo/complex_source.h).
// A reader would get wrong: the headers are read again here, and every
// strip's read is checked against the file as first recorded (`afterRead`).
#pragma once

#include <functional>
#include <vector>

#include "cli/read_command.h"
#include "embed/segment_read.h"
#include "geo/geotiff_writer.h"

namespace velkor_cli {

void writeGeoTiffOutput(const ReadOptions& o, const velkor_embed::OpenedSegment& segment, const AxisRange& rows,
                        const AxisRange& cols, const std::vector<size_t>& bands,
                        const std::function<void()>& afterRead);

// The same from a source whose window and bands are set already (a complex
// one): the options' tile, compression, planar, COG and resampling.
void writeGeoTiffSource(const ReadOptions& o, velkor_embed::GeoTiffSource source,
                        const std::function<void()>& afterRead);

}  // namespace velkor_cli
