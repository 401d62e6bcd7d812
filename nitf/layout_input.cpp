// nitf/layout_input.cpp
#include "nitf/layout_input.h"

namespace nitf {

// Starts from a one-element structure without fields and sets each field by name in element 0:
// filename and planarConfiguration go in as text, the other eight as scalars. Values are passed on
// as they stand, with no range check here.
hz::Array layoutInput(const Layout& l)
{
    hz::Array s = hz::makeStruct(1, {});
    hz::setField(*s, 0, "filename", hz::makeText(l.filename));
    hz::setField(*s, 0, "imageWidth", hz::makeScalar(l.imageWidth));
    hz::setField(*s, 0, "imageHeight", hz::makeScalar(l.imageHeight));
    hz::setField(*s, 0, "samplesPerPixel", hz::makeScalar(l.samplesPerPixel));
    hz::setField(*s, 0, "bitsPerSample", hz::makeScalar(l.bitsPerSample));
    hz::setField(*s, 0, "planarConfiguration", hz::makeText(l.planarConfiguration));
    hz::setField(*s, 0, "offsetStart", hz::makeScalar(l.offsetStart));
    hz::setField(*s, 0, "tileWidth", hz::makeScalar(l.tileWidth));
    hz::setField(*s, 0, "tileHeight", hz::makeScalar(l.tileHeight));
    hz::setField(*s, 0, "pixelType", hz::makeScalar(l.pixelType));
    return s;
}

}  // namespace nitf
