// embed/sicd_xml.h
//
// The SICD XML of a file (its first XML_DATA_CONTENT data extension) as a
// plain tree of elements, parsed by expat with nothing fetched and no
// entity expanded: a document that declares a document type (where
// entities and external files would be named) is refused whole, so that
// a nested-entity document cannot grow and no other file is read.
// The amplitude table of amplitude/phase pixels is read from that tree.
// A reader would get wrong: a malformed document is not an error of the
// file: the description shows it as a problem and a read of plain bands
// never looks at it; only an amplitude/phase read needs the table.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nitf/header.h"

namespace velkor_embed {

struct XmlElement {
    std::string name;  // the local name, without a namespace prefix
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;  // the element's own text, trimmed
    std::vector<XmlElement> children;
};

struct SicdXml {
    int desNumber = 0;               // 1-based among the DES; 0: the file holds no XML_DATA_CONTENT DES
    std::optional<XmlElement> root;  // empty when the document could not be read
    std::string problemIdentifier;   // read:sicdXml when root is empty
    std::string problem;
    bool isSicd() const { return root && root->name == "SICD"; }
};

// The largest document parsed, and the deepest nesting kept.
inline constexpr size_t kMaxSicdXmlBytes = size_t(32) << 20;
inline constexpr size_t kMaxSicdXmlDepth = 64;

// Parses one document (tests and readSicdXml).
SicdXml parseSicdXml(std::string_view document);
// The file's first XML_DATA_CONTENT DES, read from `path` and parsed.
SicdXml readSicdXml(const std::string& path, const nitf::NitfFile& file);

// The first child named `name`, or null.
const XmlElement* childNamed(const XmlElement& element, std::string_view name);
// The element at a path of child names below `root`, or null.
const XmlElement* elementAt(const XmlElement& root, std::initializer_list<std::string_view> names);
const std::string* attributeOf(const XmlElement& element, std::string_view name);

// ImageData/AmpTable: 256 amplitudes by index. Empty when the tree has no
// table; nitf::Error read:sicdXml naming the entry when one is missing or not
// a number.
std::optional<std::vector<double>> amplitudeTableOf(const XmlElement& root);

}  // namespace velkor_embed
