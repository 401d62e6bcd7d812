// tests/geo/map_coordinates_test.cpp
//
// The pixel map on models whose answers are known by construction: an RPC
// model that is an exact affine map (so its inverse is known in closed
// form) and one with every higher term, inverted and mapped back; and the
// models and boxes that must give an error naming what was wrong rather
// than a position: no map, a zero denominator, a degenerate transform, a
// box that is no area or misses the image, a CRS PROJ does not know.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "geo/map_coordinates.h"
#include "host/error_identifiers.h"
#include "runtime/host_runtime.h"

namespace velkor_embed::geotiff {
namespace {

// row = 0.5 + 15 - 1500 (lat - 41.9) and col = 0.5 + 20 + 2000 (lon - 12.5),
// plus `curve` of every higher term.
PixelMap rpcMap(double curve)
{
    PixelMap m;
    m.kind = PixelMap::Kind::Rpc;
    m.rows = 30, m.cols = 40;
    nitf::RpcCoefficients& c = m.rpc;
    c.lineOff = 15, c.sampOff = 20, c.latOff = 41.9, c.longOff = 12.5, c.heightOff = 100;
    c.lineScale = 15, c.sampScale = 20, c.latScale = 0.01, c.longScale = 0.01, c.heightScale = 500;
    c.lineNum[2] = -1, c.sampNum[1] = 1, c.lineDen[0] = c.sampDen[0] = 1;
    for (size_t k = 4; k < 20; ++k) c.lineNum[k] = c.sampNum[k] = curve;
    return m;
}

std::string identifierOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const hz::Error& e) {
        return e.identifier;
    }
    return "no error";
}

TEST(PixelMap, RpcInverseMapsBackToThePixel)
{
    const PixelMap linear = rpcMap(0);
    const Point g = groundOf(linear, {20.5, 15.5}, 100);
    EXPECT_NEAR(g.x, 12.5, 1e-12);
    EXPECT_NEAR(g.y, 41.9, 1e-12);
    const Point corner = groundOf(linear, {0, 0}, 100);
    EXPECT_NEAR(corner.x, 12.5 - 20.5 / 2000, 1e-12);
    EXPECT_NEAR(corner.y, 41.9 + 15.5 / 1500, 1e-12);
    for (const double height : {-400.0, 0.0, 2500.0})
        for (const Point p : {Point{0.5, 0.5}, Point{39.5, 29.5}, Point{7.25, 21.75}}) {
            const Point back = pixelOf(rpcMap(0.003), groundOf(rpcMap(0.003), p, height), height);
            EXPECT_NEAR(back.x, p.x, 1e-8) << height;
            EXPECT_NEAR(back.y, p.y, 1e-8) << height;
        }
}

TEST(PixelMap, WhatHasNoAnswerIsAnErrorNamingIt)
{
    PixelMap none;
    none.rows = none.cols = 10;
    PixelMap flat;  // a transform whose two columns are parallel
    flat.kind = PixelMap::Kind::Transform, flat.rows = flat.cols = 10;
    flat.transform = {0, 1, 2, 0, 1, 2};
    PixelMap zero = rpcMap(0);
    zero.rpc.lineDen[0] = 0;
    PixelMap grid;
    grid.kind = PixelMap::Kind::Transform, grid.rows = grid.cols = 10;
    grid.transform = {10, 0.1, 0, 50, 0, -0.1};
    const struct {
        const char* story;
        std::function<void()> call;
        const char* identifier;
    } cases[] = {
        {"no map: pixel to ground",
         [&] {
             groundOf(none, {1, 1}, 0);
         },
         error_id::geoPixelMapping},
        {"no map: ground to pixel",
         [&] {
             pixelOf(none, {1, 1}, 0);
         },
         error_id::geoPixelMapping},
        {"no map: a box",
         [&] {
             windowOfBounds(none, {0, 0, 1, 1}, "EPSG:4326", 0);
         },
         error_id::geoPixelMapping},
        {"a transform with no inverse",
         [&] {
             pixelOf(flat, {1, 1}, 0);
         },
         error_id::geoPixelMapping},
        {"an RPC denominator of 0",
         [&] {
             pixelOf(zero, {12.5, 41.9}, 100);
         },
         error_id::geoPixelMapping},
        {"an RPC denominator of 0, inverted",
         [&] {
             groundOf(zero, {1, 1}, 100);
         },
         error_id::geoPixelMapping},
        {"west past east",
         [&] {
             windowOfBounds(grid, {10.5, 49.5, 10.2, 49.9}, "EPSG:4326", 0);
         },
         error_id::geoBounds},
        {"not a number",
         [&] {
             windowOfBounds(grid, {10.1, NAN, 10.2, 49.9}, "EPSG:4326", 0);
         },
         error_id::geoBounds},
        {"an infinite edge",
         [&] {
             windowOfBounds(grid, {10.1, 49.5, INFINITY, 49.9}, "EPSG:4326", 0);
         },
         error_id::geoBounds},
        {"an unknown CRS",
         [&] {
             windowOfBounds(grid, {10.1, 49.5, 10.2, 49.9}, "EPSG:0", 0);
         },
         error_id::geoBounds},
        {"not a CRS at all",
         [&] {
             windowOfBounds(grid, {10.1, 49.5, 10.2, 49.9}, "meters", 0);
         },
         error_id::geoBounds},
        {"a box beside the image",
         [&] {
             windowOfBounds(grid, {12, 49.5, 13, 49.9}, "EPSG:4326", 0);
         },
         error_id::geoBounds},
    };
    for (const auto& c : cases) EXPECT_EQ(identifierOf(c.call), c.identifier) << c.story;
    // The same grid takes a box inside it: every pixel the box meets, and no more.
    const PixelWindow w = windowOfBounds(grid, {10.15, 49.45, 10.35, 49.85}, "EPSG:4326", 0);
    EXPECT_EQ(w.colStart, 1u);
    EXPECT_EQ(w.colStop, 4u);
    EXPECT_EQ(w.rowStart, 1u);
    EXPECT_EQ(w.rowStop, 6u);
}

}  // namespace
}  // namespace velkor_embed::geotiff
