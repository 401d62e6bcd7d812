// runtime/catalogue.cpp
//
// The message catalogue and the raising of errors. An error object names a
// catalogue key and carries at most one argument; the catalogue gives the
// identifier and a text that tells the user what was wrong. Raising throws
// hz::Error, which unwinds the module's frames to the call boundary.
#include <string>

#include <unordered_map>
#include "host/error_identifiers.h"

#include "host/msgid.h"
#include "runtime/internal.h"

namespace resource_core {
BaseMsgID::~BaseMsgID() = default;
}

namespace hz {
namespace {

// "{}" stands for the error's argument.
const std::unordered_map<std::string, std::string>& catalogue()
{
    static const std::unordered_map<std::string, std::string> texts = {
        {"velkor:fileOpenNoMessage", "could not open '{}' for reading"},
        {"vekrol:unsupportedBitDepth", "{} bits per sample is not supported: samples must be 1 to 32 or 64 bits wide"},
        {"velkor:badSampleFormat",
         "unsupported sample format: pixelType must be 1 (unsigned integer), 2 (signed integer) or "
         "3 (floating point), and each sampling increment must be at least 1"},
        {"velkor:badBitsPluSampleCombo",
         "no output class for these bits per sample and pixel type: floating-point samples must be "
         "17 to 32 or 64 bits wide"},
        {"velkor:memoryAllocation", "could not allocate {} bytes"},
        {"velkor:badPlanarConfiguration",
         "unknown interleave mode '{}': planarConfiguration must begin with B, S, P or R"},
    };
    return texts;
}

std::string argumentText(const resource_core::BaseMsgID& error)
{
    switch (error.argumentKind()) {
    case resource_core::BaseMsgID::ArgumentKind::number: return std::to_string(error.number());
    case resource_core::BaseMsgID::ArgumentKind::text: return error.text();
    default: return "";
    }
}

}  // namespace

std::string identifierOf(const resource_core::BaseMsgID& error)
{
    return error.key() ? error.key() : error_id::hzUnknown;
}

std::string messageOf(const resource_core::BaseMsgID& error)
{
    const auto it = catalogue().find(identifierOf(error));
    if (it == catalogue().end()) return "error " + identifierOf(error) + " " + argumentText(error);
    std::string text = it->second;
    if (const size_t at = text.find("{}"); at != std::string::npos) text.replace(at, 2, argumentText(error));
    return text;
}

namespace detail {
void raise(const std::string& identifier, const std::string& message) { throw Error(identifier, message); }
}  // namespace detail

}  // namespace hz

void hzErrMsgId(const resource_core::BaseMsgID& error)
{
    throw hz::Error(hz::identifierOf(error), hz::messageOf(error));
}
