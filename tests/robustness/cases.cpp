// tests/robustness/cases.cpp
#include "tests/robustness/cases.h"

#include <fstream>
#include <stdexcept>

namespace robust {

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // Truncating replaces whatever an earlier call left at this path, so one name can be reused
    // for shorter contents.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

Called callOn(const hz::Module& module, const fuzzing::ModuleCase& c, const std::string& path,
              const hz::CallOptions& options)
{
    const hz::Array layout = fuzzing::layoutInput(c, path);
    const hz::Array region = fuzzing::regionInput(c);
    // Holds bare pointers, so `layout` and `region` must outlive the call; a case without a region
    // passes the layout alone.
    std::vector<const hzArray*> inputs{layout.get()};
    if (region) inputs.push_back(region.get());
    Called called;
    // Counted after the inputs are built and again straight after the call, so a difference comes
    // from the call itself.
    called.descriptorsBefore = fuzzing::openDescriptorCount();
    called.result = module.call(1, inputs, options);
    called.descriptorsAfter = fuzzing::openDescriptorCount();
    return called;
}

Called callOn(const hz::Module& module, const fuzzing::ModuleCase& c, const std::string& path)
{
    return callOn(module, c, path, fuzzing::callOptions(c));
}

}  // namespace robust
