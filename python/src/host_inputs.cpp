// python/src/host_inputs.cpp
//
// Builds the module's inputs from Python values; see host_inputs.h for the
// mapping. Floats pass through unchanged, NaN and infinities included: the
// module has its own rules for them.
// Relies on: runtime/host_runtime.h, pybind11.
#include "python/src/host_inputs.h"

#include <vector>

namespace py = pybind11;

namespace velkor_python {
namespace {

bool isBool(py::handle v)
{
    // numpy's bool is not a subclass of bool. The type objects are kept for
    // the life of the process (never released, so nothing runs at exit).
    static const py::handle numpyBool = py::object(py::module_::import("numpy").attr("bool_")).release();
    return PyBool_Check(v.ptr()) || py::isinstance(v, numpyBool);
}

bool isNumber(py::handle v)
{
    // numbers.Real covers int, float and numpy's integer and float scalars.
    static const py::handle real = py::object(py::module_::import("numbers").attr("Real")).release();
    return !isBool(v) && py::isinstance(v, real);
}

double numberOf(py::handle v, const std::string& where)
{
    const double d = PyFloat_AsDouble(v.ptr());
    if (d == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        throw py::value_error(where + " is not representable as a double");
    }
    return d;
}

std::string typeName(py::handle v) { return py::str(py::type::handle_of(v).attr("__name__")); }

hz::Array structOf(const std::vector<py::dict>& elements, const std::string& where)
{
    hz::Array s = hz::makeStruct(elements.size(), {});
    for (size_t e = 0; e < elements.size(); ++e) {
        const std::string element = elements.size() == 1 ? where : where + "[" + std::to_string(e) + "]";
        for (auto [key, value] : elements[e]) {
            if (!py::isinstance<py::str>(key))
                throw py::type_error(element + " has a key of type " + typeName(key) + "; field names are str");
            const std::string name = key.cast<std::string>();
            hz::setField(*s, e, name, toHostArray(value, element + "['" + name + "']"));
        }
    }
    return s;
}

}  // namespace

hz::Array toHostArray(py::handle value, const std::string& where)
{
    if (value.is_none()) return hz::makeEmptyNumeric();
    if (isBool(value)) return hz::makeLogicalScalar(PyObject_IsTrue(value.ptr()) == 1);
    if (isNumber(value)) return hz::makeScalar(numberOf(value, where));
    if (py::isinstance<py::str>(value)) return hz::makeText(value.cast<std::string>());
    if (py::isinstance<py::dict>(value)) return structOf({py::reinterpret_borrow<py::dict>(value)}, where);
    if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
        const py::sequence items = py::reinterpret_borrow<py::sequence>(value);
        if (items.size() == 0) return hz::makeEmptyNumeric();
        bool allNumbers = true, allDicts = true;
        for (py::handle item : items) {
            allNumbers = allNumbers && isNumber(item);
            allDicts = allDicts && py::isinstance<py::dict>(item);
        }
        if (allNumbers) {
            std::vector<double> numbers;
            numbers.reserve(items.size());
            for (size_t i = 0; i < items.size(); ++i)
                numbers.push_back(numberOf(items[i], where + "[" + std::to_string(i) + "]"));
            return hz::makeRowVector(numbers);
        }
        if (allDicts) {
            std::vector<py::dict> elements;
            for (py::handle item : items) elements.push_back(py::reinterpret_borrow<py::dict>(item));
            return structOf(elements, where);
        }
        throw py::type_error(where + " mixes kinds of values: a list must hold only numbers or only dicts");
    }
    throw py::type_error(where + " is a " + typeName(value) +
                         ", which has no host counterpart (use a number, bool, str, None, list or dict)");
}

}  // namespace velkor_python
