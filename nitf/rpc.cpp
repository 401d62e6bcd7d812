// nitf/rpc.cpp
//
// See rpc.h. The field names are the reader's (nitf/tre.cpp); the numbers
// are read with std::from_chars, so no locale decides the decimal point.
#include "nitf/rpc.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace nitf {
namespace {

// Turns the text fields of a decoded RPC00B into a numeric camera model. rpcCoefficientsOf looks
// each value up by name here, passes the text to treNumber, and gives up the whole model if a name
// is absent or a text is not a number.
const std::string* fieldValue(const Tre& tre, std::string_view name)
{
    for (const NamedValue& v : tre.fields)
        if (v.name == name) return &v.value;
    return nullptr;
}

}  // namespace

std::optional<double> treNumber(std::string_view text)
{
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    // std::from_chars accepts a minus sign but no plus, so +1.5 would fail without this step.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end test refuses trailing characters, as in 12a, and isfinite refuses inf and nan, which
    // from_chars can parse.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    // The bound lies below 2^53, so the trip through int64_t loses nothing; it only turns -0 into
    // 0.
    if (value == std::floor(value) && text.find_first_of(".eE") == std::string_view::npos && std::fabs(value) < 9.0e15)
        return static_cast<double>(static_cast<int64_t>(value));
    return value;
}

std::optional<RpcCoefficients> rpcCoefficientsOf(const std::vector<Tre>& tres)
{
    for (const Tre& tre : tres) {
        // An RPC00B that was not decoded is passed over, so a later decoded one can still give the
        // model.
        if (tre.tag != "RPC00B" || !tre.decoded) continue;
        bool complete = true;
        auto number = [&](const std::string& name) {
            const std::string* text = fieldValue(tre, name);
            const std::optional<double> v = text ? treNumber(*text) : std::nullopt;
            // The zero returned after a failure never leaves the function, because complete is
            // tested before r is returned.
            if (!v) complete = false;
            return v.value_or(0);
        };
        RpcCoefficients r;
        r.errBias = number("ERR_BIAS"), r.errRand = number("ERR_RAND");
        r.lineOff = number("LINE_OFF"), r.sampOff = number("SAMP_OFF");
        r.latOff = number("LAT_OFF"), r.longOff = number("LONG_OFF"), r.heightOff = number("HEIGHT_OFF");
        r.lineScale = number("LINE_SCALE"), r.sampScale = number("SAMP_SCALE");
        r.latScale = number("LAT_SCALE"), r.longScale = number("LONG_SCALE"), r.heightScale = number("HEIGHT_SCALE");
        for (int n = 0; n < 20; ++n) {
            const std::string k = std::to_string(n + 1);
            r.lineNum[n] = number("LINE_NUM_COEFF_" + k), r.lineDen[n] = number("LINE_DEN_COEFF_" + k);
            r.sampNum[n] = number("SAMP_NUM_COEFF_" + k), r.sampDen[n] = number("SAMP_DEN_COEFF_" + k);
        }
        if (!complete) return std::nullopt;
        return r;
    }
    return std::nullopt;
}

}  // namespace nitf
