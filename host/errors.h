// host/errors.h
//
// The six error kinds the module raises. Each is a catalogue key and its
// argument; the host's catalogue owns the identifier and the message text.
// unsupportedBitDepth alone lives in namespace vekrol, and the class names
// are exact (badBitsPluSampleCombo included): callers match on them.
#pragma once

#include <cstdint>
#include <string>

#include "host/msgid.h"

namespace velkor {

struct fileOpenNoMessage : resource_core::BaseMsgID {
    explicit fileOpenNoMessage(const std::string& filename) : BaseMsgID("velkor:fileOpenNoMessage", filename) {}
};

struct memoryAllocation : resource_core::BaseMsgID {
    explicit memoryAllocation(int64_t byteCount) : BaseMsgID("velkor:memoryAllocation", byteCount) {}
};

struct badSampleFormat : resource_core::BaseMsgID {
    badSampleFormat() : BaseMsgID("velkor:badSampleFormat") {}
};

struct badBitsPluSampleCombo : resource_core::BaseMsgID {
    badBitsPluSampleCombo() : BaseMsgID("velkor:badBitsPluSampleCombo") {}
};

struct badPlanarConfiguration : resource_core::BaseMsgID {
    explicit badPlanarConfiguration(const std::string& letter) : BaseMsgID("velkor:badPlanarConfiguration", letter) {}
};

}  // namespace velkor

namespace vekrol {

struct unsupportedBitDepth : resource_core::BaseMsgID {
    explicit unsupportedBitDepth(int64_t bitsPerSample) : BaseMsgID("vekrol:unsupportedBitDepth", bitsPerSample) {}
};

}  // namespace vekrol
