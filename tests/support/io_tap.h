// tests/support/io_tap.h
//
// A tap on the module's file calls, for test builds of the module linked
// with -Wl,--wrap=fdopen,--wrap=fseeko,--wrap=fread: it records every open
// (the fdopen of the descriptor the module has checked), seek and read
// (with the file position of each read), and can make the k-th call of one
// kind fail or, for a read, come back short.
#pragma once

#include <cstdint>
#include <vector>

namespace iotap {

struct Event {
    char op;          // 'o' open, 's' seek, 'r' read
    uint64_t offset;  // seek target, or the position a read started at
    uint64_t bytes;   // bytes asked for by a read
    uint64_t got;     // bytes a read delivered
};

struct Fault {
    char op = 0;             // which call kind fails: 'o', 's' or 'r'; 0 for none
    long index = -1;         // 0-based count among calls of that kind
    bool shortRead = false;  // a read delivers half its bytes instead of failing
};

std::vector<Event>& events();
void reset(Fault f = {});

}  // namespace iotap
