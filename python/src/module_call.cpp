// python/src/module_call.cpp
//
// See module_call.h. The call goes through the embedding layer, which owns
// the loaded module and says what the output's bytes are; the GIL is
// released only around the module call and the byte swap. The host runtime
// serializes calls, because the module keeps one file handle for the whole
// process.
#include "python/src/module_call.h"

#include <vector>

#include "embed/call.h"
#include "embed/module.h"
#include "host/layout_contract.h"
#include "python/src/host_inputs.h"
#include "python/src/numpy_array.h"
#include "runtime/host_runtime.h"

using namespace layout_contract;

namespace py = pybind11;

namespace velkor_python {
namespace {

ByteOrder storedOrder(OrderChoice order) { return order.storedBigEndian ? ByteOrder::Big : ByteOrder::Little; }

// The output, swapped to the machine's order when asked, handed to numpy.
py::array toNumpy(velkor_embed::ModuleOutput& output, OrderChoice order)
{
    if (order.toNative && output.order != nativeByteOrder()) {
        py::gil_scoped_release unlocked;
        velkor_embed::swapToNative(output);
    }
    return velkor_python::toNumpy(velkor_embed::orderedArrayOf(std::move(output)));
}

}  // namespace

OrderChoice byteOrderOf(const std::string& byteorder, const std::string& stored)
{
    OrderChoice order;
    if (byteorder == "native") order.toNative = true;
    else if (byteorder == "file") order.toNative = false;
    else throw py::value_error("byteorder must be 'native' or 'file', not '" + byteorder + "'");
    if (stored == "big") order.storedBigEndian = true;
    else if (stored == "little") order.storedBigEndian = false;
    else throw py::value_error("stored must be 'big' or 'little', not '" + stored + "'");
    return order;
}

void setModulePath(const std::string& path) { velkor_embed::setModulePath(path); }

py::array callModule(py::handle layout, py::handle region, OrderChoice order)
{
    velkor_embed::loadedModule();  // a module that cannot be loaded fails before the inputs are built
    hz::Array layoutArray = toHostArray(layout, "layout");
    hz::Array regionArray = region.is_none() ? hz::Array() : toHostArray(region, "region");
    std::vector<const hzArray*> inputs{layoutArray.get()};
    if (regionArray) inputs.push_back(regionArray.get());

    velkor_embed::ModuleOutput output;
    {
        py::gil_scoped_release unlocked;
        // On the pool: calls from several threads run side by side, and a
        // large read is split over instances (embed/parallel_read.h).
        output = velkor_embed::callModule(inputs, storedOrder(order));
    }
    return toNumpy(output, order);
}

py::object dtypeFor(double bitsPerSample, double pixelType, OrderChoice order)
{
    const uint16_t bits = toField16(bitsPerSample);
    const OutputClassChoice choice = outputClassFor(bits, toField16(pixelType));
    if (choice.refusal != OutputRefusal::None) return py::none();
    const ByteOrder bytes = order.toNative ? nativeByteOrder() : outputByteOrder(bits, storedOrder(order));
    return dtypeOf(*elementTypeOf(choice.classId), bytes);
}

}  // namespace velkor_python
