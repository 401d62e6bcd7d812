// embed/sicd_xml.cpp
//
// See sicd_xml.h. expat builds the tree through its callbacks; the parse
// stops at a document type declaration (the only place entities and
// external files can be declared), so nothing is expanded or fetched, and
// at the first element nested too deep. Its errors are returned, never
// printed.
#include "embed/sicd_xml.h"

#include "host/error_identifiers.h"

#include <expat.h>

#include <charconv>
#include <cmath>
#include <memory>

#include "nitf/byte_source.h"
#include "nitf/error.h"

namespace velkor_embed {
namespace {

// Strips the four XML white space characters at both ends; text made of nothing else becomes
// empty.
std::string trimmed(std::string_view s)
{
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string_view::npos) return {};
    const size_t b = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(a, b - a + 1));
}

// A name without its namespace prefix.
std::string localName(const char* name)
{
    const std::string_view n(name);
    const size_t colon = n.rfind(':');
    return std::string(colon == std::string_view::npos ? n : n.substr(colon + 1));
}

// Failures to read the document are returned as values, not thrown, so a caller that can do
// without the XML carries on. `root` stays empty, which makes isSicd() false.
SicdXml problem(std::string message)
{
    SicdXml x;
    x.problemIdentifier = error_id::readSicdXml;
    x.problem = std::move(message);
    return x;
}

// The state the expat callbacks share through the user data pointer. The pointers in `open` stay
// valid although `children` vectors grow: an element gains a child only while it is innermost,
// when all its earlier children are closed and no longer in `open`, so a reallocation moves only
// finished elements.
struct TreeBuilder {
    XML_Parser parser = nullptr;
    XmlElement root;
    bool rootSeen = false;
    std::vector<XmlElement*> open;  // the elements being built, innermost last
    std::string stopped;            // why the parse was stopped here

    // The first reason is kept, as expat may still deliver a callback or two after being told to
    // stop. XML_FALSE makes the stop final, not a pause to resume from.
    void stop(std::string why)
    {
        if (stopped.empty()) stopped = std::move(why);
        XML_StopParser(parser, XML_FALSE);
    }
};

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes)
{
    auto* t = static_cast<TreeBuilder*>(data);
    // The size is tested before the push, so 64 open elements are allowed and the 65th stops the
    // parse. It gets no node in the tree.
    if (t->open.size() >= kMaxSicdXmlDepth)
        return t->stop("the XML nests more than " + std::to_string(kMaxSicdXmlDepth) + " elements deep");
    XmlElement* e = nullptr;
    if (t->open.empty()) {
        t->rootSeen = true;
        e = &t->root;
    } else {
        t->open.back()->children.emplace_back();
        e = &t->open.back()->children.back();
    }
    e->name = localName(name);
    // expat ends the list with a null and gives names and values in turn. Prefixes are dropped
    // here too, so "xmlns:sicd" is kept as "sicd".
    for (const XML_Char** a = attributes; a[0] && a[1]; a += 2) e->attributes.emplace_back(localName(a[0]), a[1]);
    t->open.push_back(e);
}

void XMLCALL onEnd(void* data, const XML_Char*)
{
    auto* t = static_cast<TreeBuilder*>(data);
    if (t->open.empty()) return;
    // Trimming has to wait for the end tag, because the text is not complete before it.
    t->open.back()->text = trimmed(t->open.back()->text);
    t->open.pop_back();
}

// expat may hand over one run of text in several calls, so each is appended. Text on either side
// of a child element ends up joined in the parent's `text`.
void XMLCALL onText(void* data, const XML_Char* text, int length)
{
    auto* t = static_cast<TreeBuilder*>(data);
    if (!t->open.empty()) t->open.back()->text.append(text, static_cast<size_t>(length));
}

void XMLCALL onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    static_cast<TreeBuilder*>(data)->stop(
        "the XML declares a document type (DOCTYPE): velkor neither expands "
        "entities nor reads external ones, and does not read such a document");
}

struct ParserFree {
    void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

}  // namespace

SicdXml parseSicdXml(std::string_view document)
{
    // Checked first because XML_Parse takes its length as an int; the limit of 32 MiB, 33554432
    // bytes, fits one.
    if (document.size() > kMaxSicdXmlBytes)
        return problem("the XML is " + std::to_string(document.size()) + " bytes, more than the " +
                       std::to_string(kMaxSicdXmlBytes) + " velkor parses");
    std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
    if (!parser) return problem("the XML parser could not be set up (out of memory)");
    TreeBuilder tree;
    tree.parser = parser.get();
    XML_SetUserData(parser.get(), &tree);
    XML_SetElementHandler(parser.get(), onStart, onEnd);
    XML_SetCharacterDataHandler(parser.get(), onText);
    XML_SetStartDoctypeDeclHandler(parser.get(), onDoctype);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    // The whole document goes in as one final buffer, so one that ends with elements still open is
    // reported as malformed.
    const XML_Status status = XML_Parse(parser.get(), document.data(), static_cast<int>(document.size()), XML_TRUE);
    // Has to come before the status test: a stopped parse also returns an error status, and
    // expat's message would then hide the reason recorded in `stopped`.
    if (!tree.stopped.empty()) return problem(tree.stopped);
    if (status != XML_STATUS_OK)
        return problem("the XML is malformed: " + std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) +
                       " (line " + std::to_string(XML_GetCurrentLineNumber(parser.get())) + ")");
    if (!tree.rootSeen) return problem("the XML has no root element");
    SicdXml x;
    x.root = std::move(tree.root);
    return x;
}

// The first matching extension settles the result, even when it can't be read: its problem is
// returned and later ones are not tried.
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
            // The offsets come from headers read earlier, so they are compared with the file's
            // size as it is now before anything is read.
            const nitf::FileSource source(path);
            if (s.dataOffset + s.dataLength > source.size())
                x = problem("the XML's data extension ends past the end of the file");
            else {
                const std::vector<uint8_t> bytes = source.read(s.dataOffset, s.dataLength);
                x = parseSicdXml(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            }
        }
        // Set for failures as well, so that a message can name the extension; it is 0 only when
        // none matched.
        x.desNumber = number;
        return x;
    }
    // No such extension: number 0, no root and no problem text, which tells absence apart from a
    // document that failed.
    return {};
}

// Looks at direct children only. The pointer leads into the tree and lasts only as long as that
// tree is kept unchanged.
const XmlElement* childNamed(const XmlElement& element, std::string_view name)
{
    for (const XmlElement& c : element.children)
        if (c.name == name) return &c;
    return nullptr;
}

// The path starts below `root`, whose own name is not checked. Each step takes the first child of
// that name and does not go back to try a later one, so a second ImageData is never searched.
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
    // NaN marks an index not yet filled. Entries must be finite to be stored, so a NaN left at the
    // end can only mean a missing index.
    std::vector<double> amplitudes(256, std::nan(""));
    for (const XmlElement& a : table->children) {
        if (a.name != "Amplitude") continue;
        const std::string* index = attributeOf(a, "index");
        // Stays -1 when the attribute is absent or does not start with a number, so the range test
        // below refuses both cases.
        int i = -1;
        if (index) std::from_chars(index->data(), index->data() + index->size(), i);
        double v = 0;
        const auto [end, ec] = std::from_chars(a.text.data(), a.text.data() + a.text.size(), v);
        // from_chars accepts "nan" and "inf" as numbers, hence the separate isfinite test; a value
        // too large for a double is caught through `ec`.
        if (i < 0 || i > 255 || ec != std::errc() || end != a.text.data() + a.text.size() || !std::isfinite(v))
            throw nitf::Error(error_id::readSicdXml,
                              "the SICD XML's AmpTable has an entry that is not an index 0-255 "
                              "with a finite amplitude: index '" +
                                  (index ? *index : std::string()) + "', value '" + a.text + "'");
        // An index given twice keeps its last value.
        amplitudes[size_t(i)] = v;
    }
    for (size_t i = 0; i < amplitudes.size(); ++i)
        if (std::isnan(amplitudes[i]))
            throw nitf::Error(error_id::readSicdXml,
                              "the SICD XML's AmpTable has no amplitude for index " + std::to_string(i));
    return amplitudes;
}

}  // namespace velkor_embed
