// codec/j2k_stream.cpp
//
// See j2k_stream.h. Every decode has its own codec, stream and message
// record, so decodes on different threads share nothing but the loaded
// library's function table.
#include "codec/j2k_stream.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include <openjpeg.h>

#include "host/error_identifiers.h"

namespace velkor_codec {
namespace {

// Process-wide totals, raised only at the end of decodeJ2k, so a decode that throws adds to
// neither. They are atomic because decodes may run on several threads at once.
std::atomic<uint64_t> gTilesDecoded{0};
std::atomic<uint64_t> gComponentsDecoded{0};

// The library's functions this decoder calls, resolved once.
struct OpjApi {
    // decltype takes only the type from openjpeg.h, so the calls are checked against the header's
    // signatures while nothing here links to the library. Each field needs its own resolve line in
    // opjApi, or it stays null.
    decltype(&opj_create_decompress) create_decompress;
    decltype(&opj_set_default_decoder_parameters) set_default_decoder_parameters;
    decltype(&opj_setup_decoder) setup_decoder;
    decltype(&opj_decoder_set_strict_mode) decoder_set_strict_mode;
    decltype(&opj_has_thread_support) has_thread_support;
    decltype(&opj_codec_set_threads) codec_set_threads;
    decltype(&opj_set_error_handler) set_error_handler;
    decltype(&opj_set_warning_handler) set_warning_handler;
    decltype(&opj_set_info_handler) set_info_handler;
    decltype(&opj_stream_create) stream_create;
    decltype(&opj_stream_set_read_function) stream_set_read_function;
    decltype(&opj_stream_set_skip_function) stream_set_skip_function;
    decltype(&opj_stream_set_seek_function) stream_set_seek_function;
    decltype(&opj_stream_set_user_data) stream_set_user_data;
    decltype(&opj_stream_set_user_data_length) stream_set_user_data_length;
    decltype(&opj_stream_destroy) stream_destroy;
    decltype(&opj_read_header) read_header;
    decltype(&opj_set_decoded_components) set_decoded_components;
    decltype(&opj_get_decoded_tile) get_decoded_tile;
    decltype(&opj_decode) decode;
    decltype(&opj_end_decompress) end_decompress;
    decltype(&opj_destroy_codec) destroy_codec;
    decltype(&opj_image_destroy) image_destroy;
};

// The name carries the ABI number, since the function types above are taken from the header at
// build time and must fit the library that is loaded.
const char* const kOpjLibrary = "libopenjp2.so.7";

// Looks up one symbol and casts it to the type of the field it fills. Only the first name not
// found is recorded, so the caller can resolve the whole table and test once at the end.
template <typename F>
void resolve(void* library, const char* name, F& function, std::string& missing)
{
    function = reinterpret_cast<F>(dlsym(library, name));
    if (!function && missing.empty()) missing = name;
}

// Loads the library on the first call and returns the same table afterwards. The lock covers only
// the loading: once `loaded` is set the table is not written again, so callers use the reference
// without a lock. A failed load throws with `loaded` still false, so the next call tries again.
const OpjApi& opjApi()
{
    static std::mutex mutex;
    static OpjApi api{};
    static bool loaded = false;
    const std::lock_guard<std::mutex> lock(mutex);
    if (loaded) return api;
    // RTLD_NOW makes an unresolved dependency fail here, where it becomes a CodecError, and not in
    // the middle of a decode. RTLD_LOCAL keeps the library's symbols from serving other libraries
    // in the process.
    void* library = dlopen(kOpjLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        throw CodecError(error_id::codecLibrary,
                         std::string("cannot load ") + kOpjLibrary + ", the JPEG 2000 decoder: " + (why ? why : "?"));
    }
    std::string missing;
    resolve(library, "opj_create_decompress", api.create_decompress, missing);
    resolve(library, "opj_set_default_decoder_parameters", api.set_default_decoder_parameters, missing);
    resolve(library, "opj_setup_decoder", api.setup_decoder, missing);
    resolve(library, "opj_decoder_set_strict_mode", api.decoder_set_strict_mode, missing);
    resolve(library, "opj_has_thread_support", api.has_thread_support, missing);
    resolve(library, "opj_codec_set_threads", api.codec_set_threads, missing);
    resolve(library, "opj_set_error_handler", api.set_error_handler, missing);
    resolve(library, "opj_set_warning_handler", api.set_warning_handler, missing);
    resolve(library, "opj_set_info_handler", api.set_info_handler, missing);
    resolve(library, "opj_stream_create", api.stream_create, missing);
    resolve(library, "opj_stream_set_read_function", api.stream_set_read_function, missing);
    resolve(library, "opj_stream_set_skip_function", api.stream_set_skip_function, missing);
    resolve(library, "opj_stream_set_seek_function", api.stream_set_seek_function, missing);
    resolve(library, "opj_stream_set_user_data", api.stream_set_user_data, missing);
    resolve(library, "opj_stream_set_user_data_length", api.stream_set_user_data_length, missing);
    resolve(library, "opj_stream_destroy", api.stream_destroy, missing);
    resolve(library, "opj_read_header", api.read_header, missing);
    resolve(library, "opj_set_decoded_components", api.set_decoded_components, missing);
    resolve(library, "opj_get_decoded_tile", api.get_decoded_tile, missing);
    resolve(library, "opj_decode", api.decode, missing);
    resolve(library, "opj_end_decompress", api.end_decompress, missing);
    resolve(library, "opj_destroy_codec", api.destroy_codec, missing);
    resolve(library, "opj_image_destroy", api.image_destroy, missing);
    if (!missing.empty()) {
        dlclose(library);
        throw CodecError(error_id::codecLibrary,
                         std::string("cannot load ") + kOpjLibrary + ", the JPEG 2000 decoder: it has no " + missing);
    }
    loaded = true;  // kept for the life of the process
    return api;
}

// The library's messages of one decode; only the first few are kept.
struct Messages {
    std::string errors, warnings;
};

// Appends one message without its trailing line break, parted from the one before by "; ". The
// limit is tested before appending, so a text of 390 characters still takes one more whole
// message, and one above 400 takes none.
void keep(std::string& into, const char* message)
{
    if (!message || into.size() > 400) return;
    std::string m(message);
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    if (!into.empty()) into += "; ";
    into += m;
}

void onError(const char* message, void* data) { keep(static_cast<Messages*>(data)->errors, message); }
void onWarning(const char* message, void* data) { keep(static_cast<Messages*>(data)->warnings, message); }
// Information messages are dropped, so they do not appear in a failure's text.
void onInfo(const char*, void*) {}

// The memory the stream reads from.
struct Memory {
    // Borrowed from the request's codestream, which must outlive the decode. The callbacks below
    // keep `pos` within 0 to `size`.
    const uint8_t* data = nullptr;
    uint64_t size = 0, pos = 0;
};

OPJ_SIZE_T readMemory(void* buffer, OPJ_SIZE_T bytes, void* user)
{
    Memory& m = *static_cast<Memory*>(user);
    // OpenJPEG takes -1, not 0, as the end of the stream. A read that only partly fits returns the
    // bytes there are.
    if (m.pos >= m.size) return static_cast<OPJ_SIZE_T>(-1);
    const uint64_t n = std::min<uint64_t>(bytes, m.size - m.pos);
    std::memcpy(buffer, m.data + m.pos, n);
    m.pos += n;
    return n;
}

OPJ_OFF_T skipMemory(OPJ_OFF_T bytes, void* user)
{
    Memory& m = *static_cast<Memory*>(user);
    if (bytes < 0) return -1;
    // A skip past the end stops at the end and returns the distance really moved: from 90 of 100
    // bytes, a skip of 30 moves and returns 10.
    const uint64_t n = std::min<uint64_t>(uint64_t(bytes), m.size - std::min(m.pos, m.size));
    m.pos += n;
    return OPJ_OFF_T(n);
}

OPJ_BOOL seekMemory(OPJ_OFF_T at, void* user)
{
    Memory& m = *static_cast<Memory*>(user);
    // Seeking to exactly `size` is allowed; the next read then reports the end.
    if (at < 0 || uint64_t(at) > m.size) return OPJ_FALSE;
    m.pos = uint64_t(at);
    return OPJ_TRUE;
}

// Reads up to 4 bytes, most significant first: FF 52 gives 0xFF52. It does no range check, so
// callers test the size beforehand.
uint32_t bigEndianAt(std::span<const uint8_t> b, uint64_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | b[at + uint64_t(i)];
    return v;
}

// Whether the codestream's components may pass through the colour
// transform (a COD of its main header or of any tile-part header asks for
// it). OpenJPEG leaves that transform out when only some components are
// decoded, so such a codestream decodes every component of the first
// three whenever one of them is chosen. Unsure means yes: the whole
// decode is never wrong.
bool mayTransformColours(std::span<const uint8_t> cs)
{
    constexpr uint32_t kCod = 0xFF52, kSot = 0xFF90, kSod = 0xFF93;
    // Starts after the two bytes of SOC. The walk goes from marker segment to marker segment and
    // jumps over coded data, which it does not read.
    uint64_t pos = 2;
    bool inTilePart = false;
    uint64_t tilePartEnd = 0;  // 0: the tile-part runs to the end (Psot 0)
    while (pos + 2 <= cs.size()) {
        const uint32_t marker = bigEndianAt(cs, pos, 2);
        if (marker == 0xFFD9) return false;  // EOC
        if (pos + 4 > cs.size()) return true;
        if (marker == kSod) {
            if (!inTilePart) return true;  // damaged: no SOT before it
            // A tile-part of open length is the last one, and its header has been passed by now,
            // so no further COD can follow.
            if (tilePartEnd == 0) return false;
            // An end at or before this marker would send the walk backwards and could loop for
            // ever.
            if (tilePartEnd <= pos) return true;
            pos = tilePartEnd;
            inTilePart = false;
            continue;
        }
        const uint32_t length = bigEndianAt(cs, pos + 2, 2);
        if ((marker >> 8) != 0xFF || length < 2 || pos + 2 + length > cs.size()) return true;
        if (marker == kSot) {
            if (length != 10 || pos + 12 > cs.size()) return true;
            const uint32_t psot = bigEndianAt(cs, pos + 6, 4);
            inTilePart = true;
            // Psot counts from the first byte of the SOT marker: an SOT at 100 with Psot 5000 puts
            // the next tile-part at 5100. An end past the data ends the loop, and the answer is
            // then yes.
            tilePartEnd = psot == 0 ? 0 : pos + psot;
        }
        // The transform byte follows the marker (2), length (2), style (1), progression (1) and
        // layer count (2), hence offset 8. A length of at least 7 makes sure that byte lies inside
        // the segment.
        if (marker == kCod && (length < 7 || cs[pos + 8] != 0)) return true;
        pos += 2 + length;
    }
    return true;
}

// Owns the codec and the stream of one decode.
struct Session {
    const OpjApi& api;
    // The handles stay null until created, so a throw at any step of decodeJ2k frees just what
    // exists by then.
    opj_codec_t* codec = nullptr;
    opj_stream_t* stream = nullptr;
    opj_image_t* image = nullptr;
    ~Session()
    {
        if (image) api.image_destroy(image);
        if (stream) api.stream_destroy(stream);
        if (codec) api.destroy_codec(codec);
    }
};

}  // namespace

uint64_t j2kTilesDecoded() { return gTilesDecoded.load(); }
uint64_t j2kComponentsDecoded() { return gComponentsDecoded.load(); }

// Sets up a codec over the request's bytes, reads the main header, checks and narrows the
// components, decodes, then hands the image to the result. The order matters: handlers come first
// so that later failures have a text, the parameters and threads must be set before the header is
// read, and components can be chosen only once their number is known.
J2kDecoded decodeJ2k(const J2kDecodeRequest& request, const std::string& where)
{
    const OpjApi& api = opjApi();
    // Declared before the session so that it is destroyed after it: the codec holds a pointer to
    // this record.
    Messages messages;
    const auto fail = [&](const std::string& what) {
        // Warnings are used only when no error was reported.
        std::string why = messages.errors.empty() ? messages.warnings : messages.errors;
        return CodecError(error_id::codecBadJ2k, where + ": " + what + (why.empty() ? "" : ": " + why));
    };
    Session s{api};
    s.codec = api.create_decompress(OPJ_CODEC_J2K);
    if (!s.codec) throw fail("the decoder cannot be created");
    api.set_error_handler(s.codec, onError, &messages);
    api.set_warning_handler(s.codec, onWarning, &messages);
    api.set_info_handler(s.codec, onInfo, &messages);
    opj_dparameters_t parameters;
    api.set_default_decoder_parameters(&parameters);
    parameters.cp_reduce = static_cast<OPJ_UINT32>(request.reduce);
    if (!api.setup_decoder(s.codec, &parameters)) throw fail("the decoder refuses its parameters");
    api.decoder_set_strict_mode(s.codec, OPJ_TRUE);
    if (request.threads > 1 && api.has_thread_support()) api.codec_set_threads(s.codec, request.threads);
    Memory memory{request.codestream.data(), request.codestream.size(), 0};
    s.stream = api.stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
    if (!s.stream) throw fail("the stream cannot be created");
    api.stream_set_user_data(s.stream, &memory, nullptr);
    // The length tells the library how many bytes are left, which it compares with the sizes the
    // codestream claims.
    api.stream_set_user_data_length(s.stream, memory.size);
    api.stream_set_read_function(s.stream, readMemory);
    api.stream_set_skip_function(s.stream, skipMemory);
    api.stream_set_seek_function(s.stream, seekMemory);
    if (!api.read_header(s.stream, s.codec, &s.image) || !s.image) throw fail("its main header cannot be read");
    const std::span<const uint32_t> wanted = request.components;
    // Strictly ascending also rules out duplicates: {0, 2} passes, {2, 0} and {1, 1} fail. A list
    // as long as numcomps therefore names every component, and needs no choosing below.
    for (size_t i = 0; i < wanted.size(); ++i)
        if (wanted[i] >= s.image->numcomps || (i && wanted[i] <= wanted[i - 1]))
            throw fail("component " + std::to_string(wanted[i]) + " is not one of its " +
                       std::to_string(s.image->numcomps) + " components, or is asked for out of order");
    // The colour transform joins the first three components: decoding only
    // some of them would give them untransformed.
    const bool joined =
        s.image->numcomps >= 3 && !wanted.empty() && wanted.front() < 3 && mayTransformColours(request.codestream);
    // When joined, no choice is made and the library decodes every component; the wanted ones are
    // picked afterwards. OpenJPEG accepts only OPJ_FALSE as the last argument.
    if (!joined && !wanted.empty() && wanted.size() < s.image->numcomps &&
        !api.set_decoded_components(s.codec, static_cast<OPJ_UINT32>(wanted.size()), wanted.data(), OPJ_FALSE))
        throw fail("its components cannot be chosen");
    const bool done = request.tile < 0
                          ? api.decode(s.codec, s.stream, s.image) && api.end_decompress(s.codec, s.stream)
                          : api.get_decoded_tile(s.codec, s.stream, s.image, static_cast<OPJ_UINT32>(request.tile));
    if (!done) throw fail("it cannot be decoded");
    // The library leaves only the chosen components in the image; should
    // it keep every one, the chosen are picked by their index.
    const bool chosen = !wanted.empty() && s.image->numcomps != wanted.size();
    const size_t count = chosen ? wanted.size() : s.image->numcomps;
    J2kDecoded out;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t c = chosen ? wanted[i] : uint32_t(i);
        if (c >= s.image->numcomps) throw fail("component " + std::to_string(c) + " was not decoded");
        const opj_image_comp_t& k = s.image->comps[c];
        if (!k.data) throw fail("component " + std::to_string(c) + " was not decoded");
        // The samples are not copied: the plane points into the library's image, which `owner`
        // keeps alive.
        out.planes.push_back(
            {k.w, k.h, static_cast<int>(k.prec), k.sgnd != 0, static_cast<int>(k.dx), static_cast<int>(k.dy), k.data});
    }
    opj_image_t* image = s.image;
    // Cleared before the shared_ptr is made, so the session cannot free the image too. Should that
    // constructor throw, it calls the deleter itself.
    s.image = nullptr;
    out.owner = std::shared_ptr<void>(image, [&api](void* p) { api.image_destroy(static_cast<opj_image_t*>(p)); });
    gTilesDecoded.fetch_add(1, std::memory_order_relaxed);
    size_t decoded = 0;
    // Counts what the library decoded, not the planes returned: asking for component 0 of a joined
    // set of three adds 3.
    for (OPJ_UINT32 c = 0; c < image->numcomps; ++c) decoded += image->comps[c].data != nullptr;
    gComponentsDecoded.fetch_add(decoded, std::memory_order_relaxed);
    return out;
}

}  // namespace velkor_codec
