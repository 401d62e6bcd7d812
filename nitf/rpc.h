// nitf/rpc.h
//
// The rational polynomial camera model of an image segment as numbers: the
// first RPC00B TRE the reader decoded, its offsets, scales, error estimates
// and the four sets of twenty coefficients, in image pixels (line = row,
// sample = column) of the whole segment.
// A reader would get wrong: a TRE one of whose values is not a finite
// decimal number gives no model at all (never one with zeros in its place),
// and a later RPC00B does not stand in for it.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "nitf/metadata.h"

namespace nitf {

struct RpcCoefficients {
    double errBias = 0, errRand = 0;
    double lineOff = 0, sampOff = 0, latOff = 0, longOff = 0, heightOff = 0;
    double lineScale = 0, sampScale = 0, latScale = 0, longScale = 0, heightScale = 0;
    std::array<double, 20> lineNum{}, lineDen{}, sampNum{}, sampDen{};
};

// The model of the first decoded RPC00B of `tres`, or none (no such TRE, or
// a value of it that is not a number).
std::optional<RpcCoefficients> rpcCoefficientsOf(const std::vector<Tre>& tres);

// A TRE field's text as a number: leading spaces and a '+' skipped, the
// rest a whole finite decimal ("+1.234E-03", "-0000.5", "00012"). A whole
// number written without a point or exponent is that integer (so "-0" is
// 0, not -0). Empty when the text is not such a number.
std::optional<double> treNumber(std::string_view text);

}  // namespace nitf
