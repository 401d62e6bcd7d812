// embed/sicd_xml.cpp
//
// See sicd_xml.h. libxml2 is asked not to substitute entities, not to load
// a DTD and not to use the network, and to report its errors to the parser
// context only (nothing is printed); a document with a DOCTYPE is refused
// after the parse, before its tree is looked at.
#include "embed/sicd_xml.h"

#include "host/error_identifiers.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <charconv>
#include <cmath>
#include <memory>

#include "nitf/byte_source.h"
#include "nitf/error.h"

namespace velkor_embed {
namespace {

std::string trimmed(std::string_view s)
{
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string_view::npos) return {};
    const size_t b = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(a, b - a + 1));
}

std::string text(const xmlChar* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }

SicdXml problem(std::string message)
{
    SicdXml x;
    x.problemIdentifier = error_id::readSicdXml;
    x.problem = std::move(message);
    return x;
}

// Returns false when the tree nests deeper than kMaxSicdXmlDepth.
bool convert(const xmlNode* node, XmlElement& out, size_t depth)
{
    if (depth > kMaxSicdXmlDepth) return false;
    out.name = text(node->name);
    for (const xmlAttr* a = node->properties; a; a = a->next) {
        std::string value;
        for (const xmlNode* v = a->children; v; v = v->next)
            if (v->type == XML_TEXT_NODE) value += text(v->content);
        out.attributes.emplace_back(text(a->name), std::move(value));
    }
    std::string own;
    for (const xmlNode* c = node->children; c; c = c->next) {
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) own += text(c->content);
        if (c->type != XML_ELEMENT_NODE) continue;
        out.children.emplace_back();
        if (!convert(c, out.children.back(), depth + 1)) return false;
    }
    out.text = trimmed(own);
    return true;
}

struct ContextFree {
    void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};
struct DocumentFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

}  // namespace

SicdXml parseSicdXml(std::string_view document)
{
    if (document.size() > kMaxSicdXmlBytes)
        return problem("the XML is " + std::to_string(document.size()) + " bytes, more than the " +
                       std::to_string(kMaxSicdXmlBytes) + " velkor parses");
    static const bool initialised = [] {
        xmlInitParser();
        return true;
    }();
    (void)initialised;
    std::unique_ptr<xmlParserCtxt, ContextFree> context(xmlNewParserCtxt());
    if (!context) return problem("the XML parser could not be set up (out of memory)");
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS;
    std::unique_ptr<xmlDoc, DocumentFree> doc(xmlCtxtReadMemory(
        context.get(), document.data(), static_cast<int>(document.size()), "sicd.xml", nullptr, options));
    if (!doc) {
        const xmlError* e = xmlCtxtGetLastError(context.get());
        std::string why = e && e->message ? trimmed(e->message) : std::string("not well-formed");
        if (e && e->line > 0) why += " (line " + std::to_string(e->line) + ")";
        return problem("the XML is malformed: " + why);
    }
    if (doc->intSubset || doc->extSubset)
        return problem(
            "the XML declares a document type (DOCTYPE): velkor neither expands entities nor reads "
            "external ones, and does not read such a document");
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root) return problem("the XML has no root element");
    SicdXml x;
    x.root.emplace();
    if (!convert(root, *x.root, 1))
        return problem("the XML nests more than " + std::to_string(kMaxSicdXmlDepth) + " elements deep");
    return x;
}

SicdXml readSicdXml(const std::string& path, const nitf::NitfFile& file)
{
    int number = 0;
    for (const nitf::OtherSegmentHeader& s : file.segments) {
        if (s.kind != nitf::SegmentKind::Des) continue;
        if (!s.parsed || s.id != "XML_DATA_CONTENT") continue;
        number = s.number;
        SicdXml x;
        if (s.missingDataBytes)
            x = problem("the XML's data extension is cut: " + std::to_string(s.missingDataBytes) +
                        " bytes are past the end of the file");
        else if (s.dataLength > kMaxSicdXmlBytes)
            x = problem("the XML is " + std::to_string(s.dataLength) + " bytes, more than the " +
                        std::to_string(kMaxSicdXmlBytes) + " velkor parses");
        else {
            const nitf::FileSource source(path);
            if (s.dataOffset + s.dataLength > source.size())
                x = problem("the XML's data extension ends past the end of the file");
            else {
                const std::vector<uint8_t> bytes = source.read(s.dataOffset, s.dataLength);
                x = parseSicdXml(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            }
        }
        x.desNumber = number;
        return x;
    }
    return {};
}

const XmlElement* childNamed(const XmlElement& element, std::string_view name)
{
    for (const XmlElement& c : element.children)
        if (c.name == name) return &c;
    return nullptr;
}

const XmlElement* elementAt(const XmlElement& root, std::initializer_list<std::string_view> names)
{
    const XmlElement* e = &root;
    for (std::string_view n : names)
        if (!(e = childNamed(*e, n))) return nullptr;
    return e;
}

const std::string* attributeOf(const XmlElement& element, std::string_view name)
{
    for (const auto& [n, v] : element.attributes)
        if (n == name) return &v;
    return nullptr;
}

std::optional<std::vector<double>> amplitudeTableOf(const XmlElement& root)
{
    const XmlElement* table = elementAt(root, {"ImageData", "AmpTable"});
    if (!table) return std::nullopt;
    std::vector<double> amplitudes(256, std::nan(""));
    for (const XmlElement& a : table->children) {
        if (a.name != "Amplitude") continue;
        const std::string* index = attributeOf(a, "index");
        int i = -1;
        if (index) std::from_chars(index->data(), index->data() + index->size(), i);
        double v = 0;
        const auto [end, ec] = std::from_chars(a.text.data(), a.text.data() + a.text.size(), v);
        if (i < 0 || i > 255 || ec != std::errc() || end != a.text.data() + a.text.size() || !std::isfinite(v))
            throw nitf::Error(error_id::readSicdXml,
                              "the SICD XML's AmpTable has an entry that is not an index 0-255 "
                              "with a finite amplitude: index '" +
                                  (index ? *index : std::string()) + "', value '" + a.text + "'");
        amplitudes[size_t(i)] = v;
    }
    for (size_t i = 0; i < amplitudes.size(); ++i)
        if (std::isnan(amplitudes[i]))
            throw nitf::Error(error_id::readSicdXml,
                              "the SICD XML's AmpTable has no amplitude for index " + std::to_string(i));
    return amplitudes;
}

}  // namespace velkor_embed
