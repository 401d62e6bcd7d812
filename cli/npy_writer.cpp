// cli/npy_writer.cpp
//
// See npy_writer.h. The header length is a little-endian 16-bit number in
// version 1.0; the dictionary of a 3-d array never comes near its limit.
#include "cli/npy_writer.h"

#include "host/error_identifiers.h"

#include <iostream>

#include "cli/cli_error.h"
#include "files/output_file.h"

namespace velkor_cli {

std::string npyHeader(const std::string& descr, const std::array<size_t, 3>& shape, bool fortran)
{
    std::string dict = "{'descr': '" + descr + "', 'fortran_order': " + (fortran ? "True" : "False") + ", 'shape': (" +
                       std::to_string(shape[0]) + ", " + std::to_string(shape[1]) + ", " + std::to_string(shape[2]) +
                       "), }";
    constexpr size_t kPrefixBytes = 10;  // magic (6), version (2), header length (2)
    const size_t unpadded = kPrefixBytes + dict.size() + 1;
    dict.append((64 - unpadded % 64) % 64, ' ');
    dict.push_back('\n');
    const size_t headerLength = dict.size();
    std::string out("\x93NUMPY\x01\x00", 8);
    out.push_back(static_cast<char>(headerLength & 0xFF));
    out.push_back(static_cast<char>(headerLength >> 8));
    return out + dict;
}

void writeNpy(const std::string& path, const std::string& descr, const std::array<size_t, 3>& shape, const void* data,
              size_t dataBytes, bool fortran)
{
    if (path == "-") {  // standard output: no file to discard, so a failure leaves the stream cut short
        const std::string header = npyHeader(descr, shape, fortran);
        std::cout.write(header.data(), static_cast<std::streamsize>(header.size()));
        std::cout.write(static_cast<const char*>(data), static_cast<std::streamsize>(dataBytes));
        std::cout.flush();
        if (!std::cout) throw Failure(error_id::cliStdout, "standard output could not be written");
        return;
    }
    velkor_files::OutputFile file(path);
    const std::string header = npyHeader(descr, shape, fortran);
    file.write(header.data(), header.size());
    file.write(data, dataBytes);
    file.commit();
}

}  // namespace velkor_cli
