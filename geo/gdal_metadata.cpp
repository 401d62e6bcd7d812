// geo/gdal_metadata.cpp
//
// See gdal_metadata.h. Field names arrive as the reader keeps them (the
// format's names); items are named from them in upper case after NITF_.
#include "geo/gdal_metadata.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_set>

namespace velkor_embed::geotiff {
namespace {

std::string lowerCase(std::string s)
{
    // The cast to unsigned char is needed because std::tolower has undefined behaviour for
    // negative values, which a plain char above 0x7F can be.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string upperCase(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Works in one pass over the input, so the ampersand of a replacement is not escaped again. A
// single quote stays as it is, which is valid in element text, the only place this result is used
// here.
std::string xmlEscaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Fields that only describe the file's structure (lengths, counts, the
// image's shape and blocking): GDAL gives these no NITF_ item either.
bool structuralField(const std::string& name)
{
    // The lookup is case-sensitive, so the name must already be in lower case. The views point at
    // string literals, which live as long as the program.
    static const std::unordered_set<std::string_view> exact = {
        "fl",    "hl",      "numi",  "nums",  "numx",  "numt",   "numdes", "numres", "udhdl", "udhofl",
        "xhdl",  "xhdlofl", "fbkgc", "nrows", "ncols", "nbands", "xbands", "isync",  "nbpr",  "nbpc",
        "nppbh", "nppbv",   "nbpp",  "udidl", "udofl", "ixshdl", "ixsofl", "nicom",  "im",    "numl"};
    if (exact.count(name)) return true;
    static const char* prefixes[] = {"lish",     "li",      "lssh", "ls",    "lt",    "ld",    "lre",
                                     "irepband", "isubcat", "ifc",  "imflt", "nluts", "nelut", "lutd",
                                     "icom",     "ll",      "llsh", "ltsh",  "ldsh"};
    // A prefix counts only with a digit right after it: "lt001" matches "lt", while "ltsh001" does
    // not and needs its own entry "ltsh". A bare "lt" is not structural by this test.
    for (const char* p : prefixes) {
        const size_t n = std::strlen(p);
        if (name.compare(0, n, p) == 0 && name.size() > n && std::isdigit(static_cast<unsigned char>(name[n])))
            return true;
    }
    return false;
}

std::string item(const std::string& name, const std::string& text)
{
    return "  <Item name=\"" + name + "\">" + xmlEscaped(text) + "</Item>\n";
}

// "001" as 1, "-05" as -5; text that is not a whole number as it is.
std::string asInteger(const std::string& text)
{
    // Leading blanks are accepted, trailing ones are not: " 12" gives "12", but "12 " comes back
    // unchanged because the parse stops before the end. Text of blanks alone also comes back
    // unchanged.
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    return !text.empty() && end && *end == '\0' ? std::to_string(v) : text;
}

// The wanted name must be given in lower case, since only the field's own name is folded. The
// pointer leads into `fields` and is valid only as long as that list is unchanged.
const nitf::Field* firstNamed(const nitf::FieldList& fields, const char* lowerName)
{
    for (const nitf::Field& f : fields)
        if (lowerCase(f.name) == lowerName) return &f;
    return nullptr;
}

// The items of one header's fields whose names `seen` does not hold yet;
// `irep`, when not empty, stands for IREP's value.
void appendFields(std::vector<GdalItem>& items, const nitf::FieldList& fields, std::unordered_set<std::string>& seen,
                  const std::string& irep = {})
{
    const nitf::Field* fver = firstNamed(fields, "fver");
    const bool hasIid1 = firstNamed(fields, "iid1") != nullptr;
    std::unordered_set<std::string> inThisHeader;
    for (const nitf::Field& field : fields) {
        const std::string key = lowerCase(field.name);
        // A repeated name's later values stand under no name of their own.
        if (!inThisHeader.insert(key).second) continue;
        // FVER is left out because its value is joined to FHDR's below. ICOM1 and its followers
        // also stop here as structural; gdalDatasetItems gathers them into one item afterwards.
        if (structuralField(key) || key.find('_') != std::string::npos || key == "fver") continue;
        // A name is entered in `seen` only after the structural test, and the set outlives this
        // call, so the header handled first wins.
        if (!seen.insert(key).second) continue;
        std::string name = upperCase("NITF_" + key);
        std::string text = field.value;
        // GDAL's forms: the profile and version as one item (NITF_FHDR=NITF02.10), levels and
        // ILOC's halves as numbers, NITF 2.0's IID under 2.1's name.
        if (key == "fhdr" && fver) text += fver->value;
        if (key == "iid" && !hasIid1) name = "NITF_IID1";
        if (key == "idlvl" || key == "ialvl") text = asInteger(text);
        if (key == "irep" && !irep.empty()) text = irep;
        if (key == "iloc") {
            // "0010000200" gives row "100" and column "200", five characters each. A value of any
            // other length yields no item, and the continue keeps a plain NITF_ILOC from being
            // written in either case.
            if (text.size() == 10) {
                items.push_back({"NITF_ILOC_ROW", asInteger(text.substr(0, 5))});
                items.push_back({"NITF_ILOC_COLUMN", asInteger(text.substr(5))});
            }
            continue;
        }
        items.push_back({name, text});
    }
}

// GDAL's name of the colour a band's IREPBAND names; empty for none.
std::string colourInterpretation(const std::string& irepband)
{
    // Trailing padding is removed before the comparison, so "R " matches "R". The match is
    // case-sensitive, as "Cb" and "Cr" are stored in mixed case.
    std::string code = irepband;
    while (!code.empty() && code.back() == ' ') code.pop_back();
    static const std::pair<const char*, const char*> names[] = {{"R", "Red"},      {"G", "Green"},   {"B", "Blue"},
                                                                {"M", "Gray"},     {"Y", "YCbCr_Y"}, {"Cb", "YCbCr_Cb"},
                                                                {"Cr", "YCbCr_Cr"}};
    for (const auto& [stored, name] : names)
        if (code == stored) return name;
    return {};
}

std::string trimmed(const std::string& text)
{
    // Blanks are cut from both ends; text of blanks alone gives an empty string, which the caller
    // takes as nothing to write.
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// `sample` is the band's 0-based position in the output, not in the image. `role` is pasted in
// unescaped, so it must be empty or a complete attribute with its leading space.
std::string bandItem(const char* name, size_t sample, const char* role, const std::string& text)
{
    return std::string("  <Item name=\"") + name + "\" sample=\"" + std::to_string(sample) + "\"" + role + ">" +
           xmlEscaped(text) + "</Item>\n";
}

// NITF_IREP for the bands written: the image's for all of them in order.
std::string irepFor(const nitf::ImageSegment& image, const std::vector<uint32_t>& bands)
{
    // An empty result means that the stored IREP stands. For a three-band image, bands 0, 1, 2
    // give empty, 2, 1, 0 give MULTI and band 1 alone gives MONO; the only band of a one-band
    // image gives empty.
    bool all = bands.size() == image.bands;
    for (size_t k = 0; all && k < bands.size(); ++k) all = bands[k] == k;
    if (all) return {};
    return bands.size() == 1 ? "MONO" : "MULTI";
}

}  // namespace

std::vector<GdalItem> gdalDatasetItems(const nitf::FileHeader& file, const nitf::ImageSegment& image,
                                       const std::vector<uint32_t>& bands)
{
    std::vector<GdalItem> items;
    std::unordered_set<std::string> seen;
    // The file header must go first: both calls share `seen`, so its value is kept where the image
    // has a field of the same name.
    appendFields(items, file.fields, seen);
    appendFields(items, image.fields, seen, irepFor(image, bands));
    if (file.background.present) {
        char text[32];
        // Each component is padded to three places, so 0, 128, 255 becomes "  0,128,255".
        std::snprintf(text, sizeof text, "%3d,%3d,%3d", file.background.red, file.background.green,
                      file.background.blue);
        items.push_back({"NITF_FBKGC", text});
    }
    // ICOM1..n joined as stored, 80 characters each.
    std::string comments;
    bool anyComment = false;
    for (const nitf::Field& field : image.fields) {
        const std::string key = lowerCase(field.name);
        if (key.size() > 4 && key.compare(0, 4, "icom") == 0 && std::isdigit(static_cast<unsigned char>(key[4]))) {
            comments += field.value;
            anyComment = true;
        }
    }
    // The flag, not the text, decides, so comment fields with empty values still give an item.
    if (anyComment) items.push_back({"NITF_IMAGE_COMMENTS", comments});
    return items;
}

std::string gdalMetadataXml(const nitf::FileHeader& file, const nitf::ImageSegment& image, const SampleFormat& f,
                            const BandsWritten& written)
{
    std::string xml = "<GDALMetadata>\n";
    for (const GdalItem& i : gdalDatasetItems(file, image, written.bands)) xml += item(i.name, i.value);
    // The number of leading output bands whose colour the photometric already tells. With RGB and
    // four bands written, only the fourth (k = 3) can get a COLORINTERP item.
    const size_t coloured = written.photometric == PHOTOMETRIC_RGB       ? 3
                            : written.photometric == PHOTOMETRIC_PALETTE ? 1
                                                                         : 0;
    for (size_t k = 0; k < written.bands.size(); ++k) {
        const uint32_t b = written.bands[k];
        // A band without stored band information gets neither colour nor ISUBCAT; this also keeps
        // the index below in range.
        if (b >= image.bandInfo.size()) continue;
        const std::string colour = colourInterpretation(image.bandInfo[b].irepband);
        if (k >= coloured && !colour.empty()) xml += bandItem("COLORINTERP", k, " role=\"colorinterp\"", colour);
        const std::string isubcat = trimmed(image.bandInfo[b].isubcat);
        if (!isubcat.empty()) xml += bandItem("NITF_ISUBCAT", k, "", isubcat);
    }
    // NBITS is written when fewer bits carry data than the file stores: 12 significant bits in
    // 16-bit samples give 12 for every band. Float samples get none.
    if (f.fileBits != 1 && f.significant < f.fileBits && f.kind != ElementKind::Float) {
        const std::string tail =
            "\" role=\"\" domain=\"IMAGE_STRUCTURE\">" + std::to_string(f.significant) + "</Item>\n";
        for (size_t b = 0; b < written.bands.size(); ++b)
            xml += "  <Item name=\"NBITS\" sample=\"" + std::to_string(b) + tail;
    }
    return xml + "</GDALMetadata>";
}

std::string gdalMetadataXml(const nitf::FileHeader& file, const nitf::ImageSegment& image, const SampleFormat& f,
                            size_t bands)
{
    BandsWritten all;
    for (size_t b = 0; b < bands; ++b) all.bands.push_back(static_cast<uint32_t>(b));
    // With this photometric no band counts as coloured, so each one whose IREPBAND names a colour
    // gets its item.
    all.photometric = PHOTOMETRIC_MINISBLACK;
    // The image's own IREP stands: the caller says nothing of a subset.
    nitf::ImageSegment same = image;
    // The copy's band count is set to match the list, so irepFor sees a complete set. Without it,
    // one band of a three-band image would turn NITF_IREP into MONO.
    same.bands = static_cast<uint32_t>(bands);
    return gdalMetadataXml(file, same, f, all);
}

}  // namespace velkor_embed::geotiff
