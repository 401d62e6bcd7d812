// cli/npy_writer.h
//
// NPY version 1.0 files of the module's output: Fortran order (the output
// is column-major, rows fastest), shape (rows, columns, bands), the element
// bytes written exactly as the module left them, with the dtype's byte-order
// mark saying what order that is.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "embed/call.h"
#include "host/layout_contract.h"

namespace velkor_cli {

using layout_contract::ByteOrder;
using layout_contract::ElementKind;
using layout_contract::ElementType;

// The NPY type string ("|u1", ">i2", "<f4", "|b1", ...).
inline std::string npyDescr(ElementType type, ByteOrder order) { return velkor_embed::numpyTypeString(type, order); }
// Complex elements of two `part` floats: "<c8", ">c16", ...
inline std::string complexNpyDescr(ElementType part, ByteOrder order)
{
    return std::string(order == ByteOrder::Big ? ">" : "<") + (part.bytes == 8 ? "c16" : "c8");
}

// The magic string, version, header length and header dictionary, padded
// with spaces and a newline so that the data starts on a multiple of 64.
// `fortran` false marks a C-ordered array (last dimension fastest).
std::string npyHeader(const std::string& descr, const std::array<size_t, 3>& shape, bool fortran = true);

// Writes header and data to `path` through an OutputFile.
void writeNpy(const std::string& path, const std::string& descr, const std::array<size_t, 3>& shape, const void* data,
              size_t dataBytes, bool fortran = true);

}  // namespace velkor_cli
