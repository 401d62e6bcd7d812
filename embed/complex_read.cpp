// embed/complex_read.cpp
//
// See complex_read.h. The parts are read by readStored in the order the
// output is wanted in, so that joining them is one pass that walks both
// arrays forwards (or none: I/Q floats in order C already are complex
// samples). Each complex sample's real part lies at a stride from the
// sample before it along each axis, and its imaginary part at a fixed
// offset from the real part; one table of strides serves every form.
#include "embed/complex_read.h"

#include "host/error_identifiers.h"

#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>

#include "embed/pool.h"
#include "embed/sicd_xml.h"
#include "host/layout_contract.h"
#include "nitf/error.h"

namespace velkor_embed {
namespace {

std::string subcategory(const nitf::BandInfo& band)
{
    std::string s = band.isubcat;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

[[noreturn]] void refuse(const nitf::ImageSegment& image, const std::string& why)
{
    throw nitf::Error(error_id::readComplexBands,
                      "image " + std::to_string(image.number) + ": no complex samples: " + why);
}

// The stored image's parts: halves of the complex samples along the row,
// or along the pixel for a pixel-interleaved image of several bands.
struct PartsGeometry {
    OpenedSegment segment;
    bool doubledColumns = false;
};

// The headers are restated (a copy of them), not just the layout, so that
// block runs of a masked image walk the same geometry the module reads.
PartsGeometry partsOf(const OpenedSegment& s, ComplexForm form)
{
    if (form != ComplexForm::Stored) return {s, false};
    auto headers = std::make_shared<RecordedNitf>(*s.headers);
    nitf::ImageSegment& image = headers->file.images[size_t(s.number - 1)];
    const bool doubledColumns = !(image.imode == 'P' && image.bands > 1);
    image.pvtype = std::string(1, 'R');  // not = "R": g++ 12 warns falsely (-Wrestrict) on that
    image.nbpp /= 2;
    if (doubledColumns) {
        image.ncols *= 2;
        image.nppbh *= 2;  // 0 (the whole width) stays 0
    } else {
        image.bands *= 2;
        image.bandInfo.resize(image.bands);
    }
    return {openSegment(std::move(headers), s.number), doubledColumns};
}

// Where each part of complex sample (a, b, c) lies in the parts array,
// axes slowest first, in elements of the parts.
struct PartsWalk {
    std::array<size_t, 3> counts{};   // of the output's axes, slowest first
    std::array<size_t, 3> strides{};  // of the real part, along each
    size_t imaginaryOffset = 0;
};

PartsWalk walkOf(const std::vector<size_t>& partsShape, MemoryOrder order, bool doubledColumns, size_t rows,
                 size_t cols, size_t bands, uint32_t colStep)
{
    // partsShape: (rows, partCols, partBands), or (partBands, rows, partCols) in order Bands.
    const size_t pc = order == MemoryOrder::Bands ? partsShape[2] : partsShape[1];
    const size_t pb = order == MemoryOrder::Bands ? partsShape[0] : partsShape[2];
    size_t rowStride = 0, colStride = 0, bandStride = 0;
    switch (order) {
    case MemoryOrder::Fortran: rowStride = 1, colStride = rows, bandStride = rows * pc; break;
    case MemoryOrder::C: rowStride = pc * pb, colStride = pb, bandStride = 1; break;
    case MemoryOrder::Bands: rowStride = pc, colStride = 1, bandStride = rows * pc; break;
    }
    const size_t sc = doubledColumns ? 2 * size_t(colStep) * colStride : colStride;
    const size_t sb = doubledColumns ? bandStride : 2 * bandStride;
    PartsWalk w;
    w.imaginaryOffset = doubledColumns ? colStride : bandStride;
    switch (order) {
    case MemoryOrder::Fortran: w.counts = {bands, cols, rows}, w.strides = {sb, sc, rowStride}; break;
    case MemoryOrder::C: w.counts = {rows, cols, bands}, w.strides = {rowStride, sc, sb}; break;
    case MemoryOrder::Bands: w.counts = {bands, rows, cols}, w.strides = {sb, rowStride, sc}; break;
    }
    return w;
}

// The parts already lie as complex samples do: real, imaginary, next.
bool alreadyInterleaved(const PartsWalk& w)
{
    if (w.imaginaryOffset != 1) return false;
    size_t expected = 2;
    for (size_t d = 3; d-- > 0;) {
        if (w.counts[d] > 1 && w.strides[d] != expected) return false;
        expected *= w.counts[d];
    }
    return true;
}

// One pass over the output, slowest axis on the pool.
template <class Part, class Source, class Join>
void joinParts(const Source* parts, Part* out, const PartsWalk& w, Join join)
{
    const size_t inner = w.counts[1] * w.counts[2];
    runParallel(w.counts[0], [&](size_t a) {
        Part* o = out + 2 * a * inner;
        const Source* pa = parts + a * w.strides[0];
        for (size_t b = 0; b < w.counts[1]; ++b) {
            const Source* p = pa + b * w.strides[1];
            for (size_t c = 0; c < w.counts[2]; ++c, o += 2, p += w.strides[2]) join(p, p + w.imaginaryOffset, o);
        }
    });
}

template <class Part, class Source>
void joinAsParts(const void* parts, void* out, const PartsWalk& w)
{
    joinParts<Part>(static_cast<const Source*>(parts), static_cast<Part*>(out), w,
                    [](const Source* re, const Source* im, Part* o) {
                        o[0] = static_cast<Part>(*re);
                        o[1] = static_cast<Part>(*im);
                    });
}

template <class Part>
void joinNumbers(const OrderedArray& parts, void* out, const PartsWalk& w)
{
    const void* p = parts.storage.data();
    const size_t bytes = parts.type.bytes;
    switch (parts.type.kind) {
    case ElementKind::Float:
        return bytes == 8 ? joinAsParts<Part, double>(p, out, w) : joinAsParts<Part, float>(p, out, w);
    case ElementKind::Signed:
        if (bytes == 1) return joinAsParts<Part, int8_t>(p, out, w);
        if (bytes == 2) return joinAsParts<Part, int16_t>(p, out, w);
        if (bytes == 4) return joinAsParts<Part, int32_t>(p, out, w);
        return joinAsParts<Part, int64_t>(p, out, w);
    default:
        if (bytes == 1) return joinAsParts<Part, uint8_t>(p, out, w);
        if (bytes == 2) return joinAsParts<Part, uint16_t>(p, out, w);
        if (bytes == 4) return joinAsParts<Part, uint32_t>(p, out, w);
        return joinAsParts<Part, uint64_t>(p, out, w);
    }
}

// Amplitude/phase bytes: the 256 amplitudes and the 256 unit phasors.
void joinAmplitudePhase(const OrderedArray& parts, float* out, const PartsWalk& w,
                        const std::optional<std::vector<double>>& table)
{
    std::array<float, 256> amplitude{}, re{}, im{};
    for (size_t i = 0; i < 256; ++i) {
        amplitude[i] = static_cast<float>(table ? (*table)[i] : double(i));
        const double angle = 2 * std::numbers::pi * double(i) / 256;
        re[i] = static_cast<float>(std::cos(angle));
        im[i] = static_cast<float>(std::sin(angle));
    }
    joinParts<float>(static_cast<const uint8_t*>(parts.storage.data()), out, w,
                     [&](const uint8_t* m, const uint8_t* p, float* o) {
                         o[0] = amplitude[*m] * re[*p];
                         o[1] = amplitude[*m] * im[*p];
                     });
}

std::optional<std::vector<double>> amplitudeTableFor(const OpenedSegment& s)
{
    const SicdXml xml = readSicdXml(s.path, s.headers->file);
    if (xml.desNumber == 0) return std::nullopt;
    if (!xml.root)
        throw nitf::Error(error_id::readSicdXml, "image " + std::to_string(s.number) +
                                                     ": amplitude/phase pixels take their amplitudes from the SICD "
                                                     "XML, which cannot be read: " +
                                                     xml.problem);
    return amplitudeTableOf(*xml.root);
}

// The stored bands of the output's complex bands, in output order.
std::vector<uint32_t> partBands(const std::vector<uint32_t>& bands, ComplexForm form, bool doubledColumns)
{
    if (bands.empty() || (form == ComplexForm::Stored && doubledColumns)) return bands;
    std::vector<uint32_t> parts;
    for (uint32_t b : bands) parts.insert(parts.end(), {2 * b, 2 * b + 1});
    return parts;
}

}  // namespace

bool isStoredComplex(const nitf::ImageSegment& image) { return image.pvtype == "C"; }

ComplexBands complexBandsOf(const nitf::ImageSegment& image)
{
    if (isStoredComplex(image)) return {ComplexForm::Stored, image.bands};
    if (image.nbpp == 1) refuse(image, "1-bit samples are not complex parts");
    if (image.bands % 2 != 0)
        refuse(image, std::to_string(image.bands) + " bands do not make pairs (I and Q, or M and P)");
    std::optional<ComplexForm> form;
    auto category = [&](size_t b) { return b < image.bandInfo.size() ? subcategory(image.bandInfo[b]) : ""; };
    for (size_t b = 0; b < image.bands; b += 2) {
        const std::string first = category(b), second = category(b + 1);
        const std::string pair = "bands " + std::to_string(b + 1) + " and " + std::to_string(b + 2);
        ComplexForm f;
        if (first == "I" && second == "Q") f = ComplexForm::InPhaseQuadrature;
        else if (first == "M" && second == "P") f = ComplexForm::AmplitudePhase;
        else if (first.empty() && second.empty()) f = ComplexForm::InPhaseQuadrature;
        else
            refuse(image, pair + " have ISUBCAT '" + first + "' and '" + second +
                              "', not I then Q (in-phase, quadrature) or M then P (amplitude, phase)");
        if (form && *form != f) refuse(image, pair + " are not of the form of bands 1 and 2");
        form = f;
    }
    if (!form) refuse(image, "the image has no bands");
    if (*form == ComplexForm::AmplitudePhase && (image.nbpp != 8 || image.pvtype != "INT"))
        refuse(image, "amplitude/phase bands (M, P) are 8-bit unsigned (NBPP 8, PVTYPE INT), not NBPP " +
                          std::to_string(image.nbpp) + " PVTYPE " + image.pvtype);
    return {*form, image.bands / 2};
}

OrderedArray readComplex(const OpenedSegment& s, const SegmentRead& q)
{
    const nitf::ImageSegment& image = s.image();
    const ComplexBands form = complexBandsOf(image);
    for (uint32_t b : q.bands)
        if (b >= form.count)
            throw nitf::Error(error_id::readComplexBands,
                              "image " + std::to_string(image.number) + ": complex band " + std::to_string(b + 1) +
                                  " does not exist: the image has " + std::to_string(form.count) + " complex bands");
    const PartsGeometry geometry = partsOf(s, form.form);
    const size_t rows = q.rows.count, cols = q.cols.count;
    const size_t bands = q.bands.empty() ? form.count : q.bands.size();

    SegmentRead p = q;
    p.complex = false;
    p.applyLut = false;
    p.toNative = true;
    p.bands = partBands(q.bands, form.form, geometry.doubledColumns);
    if (geometry.doubledColumns && cols > 0) p.cols = {2 * q.cols.start, 1, 2 * ((q.cols.count - 1) * q.cols.step + 1)};
    std::optional<std::vector<double>> table;
    if (form.form == ComplexForm::AmplitudePhase) table = amplitudeTableFor(s);
    OrderedArray parts = readStored(geometry.segment, p);

    const bool wide = parts.type.kind == ElementKind::Float && parts.type.bytes == 8;
    OrderedArray out;
    out.complex = true;
    out.type = {ElementKind::Float, wide ? size_t(8) : size_t(4)};
    out.bitsPerSample = static_cast<uint16_t>(out.type.bytes * 8);
    out.order = nativeByteOrder();
    out.fortran = q.order == MemoryOrder::Fortran;
    out.shape =
        q.order == MemoryOrder::Bands ? std::vector<size_t>{bands, rows, cols} : std::vector<size_t>{rows, cols, bands};
    if (rows == 0 || cols == 0) return out;

    const PartsWalk walk = walkOf(parts.shape, q.order, geometry.doubledColumns, rows, cols, bands, q.cols.step);
    const bool asStored = parts.type.kind == ElementKind::Float && form.form != ComplexForm::AmplitudePhase;
    if (asStored && alreadyInterleaved(walk)) {
        out.storage = std::move(parts.storage);
    } else {
        const size_t count = rows * cols * bands;
        const std::array<size_t, 1> elements{2 * count};
        hz::Array joined = hz::makeNumeric(wide ? hzDOUBLE_CLASS : hzSINGLE_CLASS, elements);
        void* data = hz::dataOf(*joined);
        if (form.form == ComplexForm::AmplitudePhase) joinAmplitudePhase(parts, static_cast<float*>(data), walk, table);
        else if (wide) joinNumbers<double>(parts, data, walk);
        else joinNumbers<float>(parts, data, walk);
        out.storage = hz::takeStorage(*joined);
    }
    if (!q.toNative && nativeByteOrder() != ByteOrder::Big) {
        swapElementBytes(out.storage.data(), 2 * rows * cols * bands, out.type.bytes);
        out.order = ByteOrder::Big;
    }
    return out;
}

}  // namespace velkor_embed
