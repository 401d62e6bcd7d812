// describe/sicd.h
//
// The "sicd" member of a file's description: null when the file holds no
// XML_DATA_CONTENT data extension; otherwise which DES it is, a problem
// (read:sicdXml) when the XML cannot be read, the facts a SAR analyst
// checks first (collector, collection start and duration, mode,
// polarization, scene centre point, image corners, row and column sample
// spacing and impulse response width, pixel type, amplitude table) and the
// whole tree as nested {name, attributes, text, children} records.
// A reader would get wrong: a malformed document is a problem entry of
// this member, never a failed description; facts the XML lacks are null.
#pragma once

#include <string>

#include "describe/record.h"
#include "embed/sicd_xml.h"
#include "nitf/header.h"

namespace velkor_embed {

// The member's record (its root null without an XML DES); reads the DES.
Record describeSicd(const std::string& path, const nitf::NitfFile& file);
// The same from a parsed document (tests).
Record describeSicdXml(const SicdXml& xml);

}  // namespace velkor_embed
