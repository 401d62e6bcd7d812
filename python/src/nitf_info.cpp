// python/src/nitf_info.cpp
//
// See nitf_info.h. The dict is the embedding layer's description of the
// file converted value by value, so it is what the tool's `info --json`
// prints, key for key.
// Relies on: describe/describe.h, nitf/header.h, pybind11.
#include "python/src/nitf_info.h"

#include <optional>

#include "describe/describe.h"
#include "embed/file_identity.h"
#include "host/layout_contract.h"
#include "nitf/header.h"
#include "python/src/read_expectation.h"

namespace py = pybind11;

namespace velkor_python {
namespace {

// A JSON value as the Python value json.loads would give.
py::object toPython(const nlohmann::ordered_json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::null: return py::none();
    case nlohmann::json::value_t::boolean: return py::bool_(value.get<bool>());
    case nlohmann::json::value_t::number_unsigned: return py::int_(value.get<uint64_t>());
    case nlohmann::json::value_t::number_integer: return py::int_(value.get<int64_t>());
    case nlohmann::json::value_t::number_float: return py::float_(value.get<double>());
    case nlohmann::json::value_t::string: {
        // Decoded as Python decodes file names: a path that is not UTF-8 comes back as it was given.
        const std::string& text = value.get_ref<const std::string&>();
        PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), py::ssize_t(text.size()), "surrogateescape");
        if (!decoded) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(decoded);
    }
    case nlohmann::json::value_t::array: {
        py::list list;
        for (const auto& item : value) list.append(toPython(item));
        return list;
    }
    case nlohmann::json::value_t::object: {
        py::dict dict;
        for (const auto& [key, item] : value.items()) dict[py::str(key)] = toPython(item);
        return dict;
    }
    default: return py::none();  // binary values: the description holds none
    }
}

// The headers are read without the GIL: a large block mask takes a while,
// and other Python threads run on meanwhile.
nitf::NitfFile readHeaders(const std::string& path)
{
    py::gil_scoped_release unlocked;
    return nitf::readNitf(path);
}

}  // namespace

py::dict fileInfo(const std::string& path)
{
    return py::reinterpret_borrow<py::dict>(toPython(velkor_embed::describeFile(path, readHeaders(path))));
}

}  // namespace velkor_python
