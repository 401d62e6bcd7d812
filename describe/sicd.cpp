// describe/sicd.cpp
//
// See sicd.h. The facts are looked up by their paths below the SICD root;
// numbers are given as numbers when the text is one, else null. Every text
// is display text, as the header's are (bytes outside printable ASCII, UTF-8
// included, as \xNN).
#include "describe/sicd.h"

#include <charconv>

#include "describe/describe_parts.h"

namespace velkor_embed {
namespace {

// Writes the element and everything below it, calling itself for each child, so the recursion goes
// as deep as the XML is nested. Each element has the same four members, with an empty object or
// array where it has no attributes or children.
void addElement(RecordBuilder& b, std::string_view key, const XmlElement& e)
{
    b.beginObject(key);
    b.addText("name", shown(e.name));
    b.beginObject("attributes");
    for (const auto& [name, value] : e.attributes) b.addText(shown(name), shown(value));
    b.end();
    b.addText("text", shown(e.text));
    b.beginArray("children");
    for (const XmlElement& c : e.children) addElement(b, {}, c);
    b.end();
    b.end();
}

void addTextAt(RecordBuilder& b, std::string_view key, const XmlElement& root,
               std::initializer_list<std::string_view> path)
{
    const XmlElement* e = elementAt(root, path);
    // An element that is there but empty gives "", which keeps it apart from a missing one.
    if (e) b.addText(key, shown(e->text));
    else b.addNull(key);
}

// A null e is accepted, so the result of a lookup can be passed straight in without a check by the
// caller.
void addNumber(RecordBuilder& b, std::string_view key, const XmlElement* e)
{
    double v = 0;
    if (e) {
        const char* first = e->text.data();
        const char* last = first + e->text.size();
        const auto [end, ec] = std::from_chars(first, last, v);
        // The text must be a number from its first character to its last: "1.5" gives 1.5, while
        // "", " 1.5", "+1.5" and "1.5 m" fall through to the null below.
        if (ec == std::errc() && end == last) return b.addDouble(key, v);
    }
    b.addNull(key);
}

void addNumberAt(RecordBuilder& b, std::string_view key, const XmlElement& root,
                 std::initializer_list<std::string_view> path)
{
    addNumber(b, key, elementAt(root, path));
}

// {lat, lon[, hae]} of an element holding Lat, Lon (and HAE).
void addPoint(RecordBuilder& b, std::string_view key, const XmlElement* e, bool height)
{
    // A missing element makes the whole point null; one that lacks just Lat keeps its object with
    // "lat" null.
    if (!e) return b.addNull(key);
    b.beginObject(key);
    addNumber(b, "lat", childNamed(*e, "Lat"));
    addNumber(b, "lon", childNamed(*e, "Lon"));
    if (height) addNumber(b, "hae", childNamed(*e, "HAE"));
    b.end();
}

// Unlike addPoint, this writes its object even when the element is missing, with both numbers
// null.
void addDirection(RecordBuilder& b, std::string_view key, const XmlElement& root, std::string_view axis)
{
    const XmlElement* grid = elementAt(root, {"Grid", axis});
    b.beginObject(key);
    addNumber(b, "sample_spacing", grid ? childNamed(*grid, "SS") : nullptr);
    addNumber(b, "impulse_response_width", grid ? childNamed(*grid, "ImpRespWid") : nullptr);
    b.end();
}

void addFacts(RecordBuilder& b, const XmlElement& root)
{
    b.beginObject("facts");
    addTextAt(b, "collector", root, {"CollectionInfo", "CollectorName"});
    addTextAt(b, "core_name", root, {"CollectionInfo", "CoreName"});
    addTextAt(b, "mode", root, {"CollectionInfo", "RadarMode", "ModeType"});
    addTextAt(b, "mode_id", root, {"CollectionInfo", "RadarMode", "ModeID"});
    addTextAt(b, "collection_start", root, {"Timeline", "CollectStart"});
    addNumberAt(b, "collection_duration", root, {"Timeline", "CollectDuration"});
    // The polarization of the image formation is preferred. The fallback depends on the element
    // being absent, so an empty one is still used and gives "".
    if (elementAt(root, {"ImageFormation", "TxRcvPolarizationProc"}))
        addTextAt(b, "polarization", root, {"ImageFormation", "TxRcvPolarizationProc"});
    else addTextAt(b, "polarization", root, {"RadarCollection", "TxPolarization"});
    addPoint(b, "scene_center", elementAt(root, {"GeoData", "SCP", "LLH"}), true);
    // Without ImageCorners the member is null; with it but with no ICP child it is an empty array.
    // Children of other names are skipped.
    if (const XmlElement* corners = elementAt(root, {"GeoData", "ImageCorners"})) {
        b.beginArray("corners");
        for (const XmlElement& c : corners->children) {
            if (c.name != "ICP") continue;
            b.beginObject({});
            const std::string* index = attributeOf(c, "index");
            if (index) b.addText("index", shown(*index));
            else b.addNull("index");
            addNumber(b, "lat", childNamed(c, "Lat"));
            addNumber(b, "lon", childNamed(c, "Lon"));
            b.end();
        }
        b.end();
    } else {
        b.addNull("corners");
    }
    addDirection(b, "row", root, "Row");
    addDirection(b, "col", root, "Col");
    addTextAt(b, "pixel_type", root, {"ImageData", "PixelType"});
    // addNumber stores a double, so the row and column counts are doubles in the record too, not
    // integers.
    addNumberAt(b, "rows", root, {"ImageData", "NumRows"});
    addNumberAt(b, "cols", root, {"ImageData", "NumCols"});
    // Only the presence of the table is told here; its contents are in the tree.
    b.addBool("amplitude_table", elementAt(root, {"ImageData", "AmpTable"}) != nullptr);
    b.end();
}

}  // namespace

Record describeSicdXml(const SicdXml& xml)
{
    RecordBuilder b;
    // A desNumber of 0 stands for no XML segment to describe, and the whole record is then a
    // single null, even if a problem was set.
    if (xml.desNumber == 0) {
        b.addNull({});
        return b.finish();
    }
    b.beginObject({});
    b.addInt("des", xml.desNumber);
    if (xml.root) b.addNull("problem");
    else addIdentified(b, "problem", xml.problemIdentifier, xml.problem);
    b.addText("root", xml.root ? shown(xml.root->name) : std::string());
    // The dereference relies on isSicd() being true only when root is set. XML of another kind has
    // null facts but still gets its full tree below.
    if (xml.isSicd()) addFacts(b, *xml.root);
    else b.addNull("facts");
    if (xml.root) addElement(b, "tree", *xml.root);
    else b.addNull("tree");
    b.end();
    return b.finish();
}

Record describeSicd(const std::string& path, const nitf::NitfFile& file)
{
    SicdXml xml;
    try {
        xml = readSicdXml(path, file);
    } catch (const velkor::IdentifiedError& e) {  // the file could not be read again
        // readSicdXml threw before the assignment, so xml is still as constructed and has to be
        // filled in here.
        xml.problemIdentifier = e.identifier;
        xml.problem = e.what();
        // The segment number is taken from the headers already read, because with desNumber left
        // at 0 describeSicdXml would return null and the problem would be lost. The test for 0
        // makes the first matching segment win.
        for (const nitf::OtherSegmentHeader& s : file.segments)
            if (s.kind == nitf::SegmentKind::Des && s.id == "XML_DATA_CONTENT" && xml.desNumber == 0)
                xml.desNumber = s.number;
    }
    return describeSicdXml(xml);
}

}  // namespace velkor_embed
