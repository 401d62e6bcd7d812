// python/src/host_inputs.cpp
//
// Builds the module's inputs from Python values; see host_inputs.h for the
// mapping. Floats pass through unchanged, NaN and infinities included: the
// module has its own rules for them.
//
// The walk is bounded by the caps every host tree has (embed/host_tree.h,
// shared with the tool's JSON): depth, no container inside itself, elements
// and field names to a structure, values in all. Where a value lies is kept as a chain through the walk's
// own frames and spelled out only when an error names it, so memory follows
// the input, not depth times label length.
// Containers are copied to tuples before their items are converted: a
// value's __float__ or a class's __instancecheck__ is Python code that could
// change a dict or list while it is being walked.
#include "python/src/host_inputs.h"

#include <optional>
#include <vector>

#include "embed/host_tree.h"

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

std::string typeName(py::handle v) { return py::str(py::type::handle_of(v).attr("__name__")); }

// A str's bytes as the file system spells them: UTF-8, with the surrogates
// Python uses for bytes that are not UTF-8 turned back into those bytes, so
// a file name read from a directory reaches the module as it was listed.
std::optional<std::string> bytesOf(py::handle text)
{
    const py::object encoded =
        py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogateescape"));
    if (!encoded) {
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string(PyBytes_AS_STRING(encoded.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(encoded.ptr())));
}

// One step from a container to the value being converted: a dict key, or a
// position in a list.
struct Step {
    const Step* parent;
    py::handle key;  // null for a list position
    size_t index;
};

class Converter {
public:
    explicit Converter(const std::string& root) : root_(root) {}

    hz::Array convert(py::handle value, const Step* where)
    {
        budget_.countValue([&] { return label(where); });
        if (value.is_none()) return hz::makeEmptyNumeric();
        if (isBool(value)) return hz::makeLogicalScalar(PyObject_IsTrue(value.ptr()) == 1);
        if (isNumber(value)) return hz::makeScalar(numberOf(value, where));
        if (py::isinstance<py::str>(value)) return hz::makeText(textOf(value, where));
        const bool isDict = py::isinstance<py::dict>(value);
        if (!isDict && !py::isinstance<py::list>(value) && !py::isinstance<py::tuple>(value))
            throw py::type_error(label(where) + " is a " + typeName(value) +
                                 ", which has no host counterpart (use a number, bool, str, None, list or dict)");
        Enter entered(*this, value, where);
        if (isDict) return structOf({py::reinterpret_borrow<py::dict>(value)}, where, false);
        return listOf(py::tuple(py::reinterpret_borrow<py::object>(value)), where);
    }

private:
    // The containers on the way from the root to the value being converted.
    class Enter {
    public:
        Enter(Converter& c, py::handle container, const Step* where) : c_(c)
        {
            for (PyObject* open : c_.open_)
                if (open == container.ptr()) c_.budget_.refuseContainsItself(c_.label(where));
            c_.budget_.checkDepth(c_.open_.size(), [&] { return c_.label(where); });
            c_.open_.push_back(container.ptr());
        }
        ~Enter() { c_.open_.pop_back(); }
        Enter(const Enter&) = delete;
        Enter& operator=(const Enter&) = delete;

    private:
        Converter& c_;
    };

    std::string label(const Step* where) const
    {
        std::vector<const Step*> steps;
        for (; where; where = where->parent) steps.push_back(where);
        std::string text = root_;
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
            // repr quotes the name and escapes what is not printable.
            // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "[" + temporary.
            text += '[';
            text += (*it)->key ? py::repr((*it)->key).cast<std::string>() : std::to_string((*it)->index);
            text += ']';
        }
        return text;
    }

    std::string textOf(py::handle text, const Step* where) const
    {
        if (auto bytes = bytesOf(text)) return *bytes;
        throw py::value_error(label(where) + " holds a character that cannot be encoded (a lone surrogate)");
    }

    double numberOf(py::handle v, const Step* where) const
    {
        const double d = PyFloat_AsDouble(v.ptr());
        if (d == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            throw py::value_error(label(where) + " is not representable as a double");
        }
        return d;
    }

    hz::Array listOf(const py::tuple& items, const Step* where)
    {
        const size_t count = items.size();
        if (count == 0) return hz::makeEmptyNumeric();
        bool allNumbers = true, allDicts = true;
        for (py::handle item : items) {
            allNumbers = allNumbers && isNumber(item);
            allDicts = allDicts && py::isinstance<py::dict>(item);
        }
        if (allNumbers) {
            // A list can be given many times over; its numbers count every time.
            budget_.countNumbers(count, [&] { return label(where); });
            std::vector<double> numbers;
            numbers.reserve(count);
            for (size_t i = 0; i < count; ++i) {
                const Step step{where, {}, i};
                numbers.push_back(numberOf(items[i], &step));
            }
            return hz::makeRowVector(numbers);
        }
        if (allDicts) {
            budget_.checkElements(count, [&] { return label(where); });
            std::vector<py::dict> elements;
            elements.reserve(count);
            for (py::handle item : items) elements.push_back(py::reinterpret_borrow<py::dict>(item));
            return structOf(elements, where, true);
        }
        throw py::type_error(label(where) + " mixes kinds of values: a list must hold only numbers or only dicts");
    }

    hz::Array structOf(const std::vector<py::dict>& elements, const Step* where, bool isList)
    {
        // Each dict's items, copied first; the names are counted before
        // anything is built.
        std::vector<py::list> members;
        members.reserve(elements.size());
        py::set names;
        for (size_t e = 0; e < elements.size(); ++e) {
            const Step element{where, {}, e};
            members.push_back(py::list(elements[e].attr("items")()));
            for (py::handle item : members.back()) {
                const py::handle key = item.cast<py::tuple>()[0];
                if (!py::isinstance<py::str>(key))
                    throw py::type_error(label(isList ? &element : where) + " has a key of type " + typeName(key) +
                                         "; field names are str");
                names.add(key);
            }
            budget_.checkFields(names.size(), [&] { return label(where); });
        }
        names = py::set();
        hz::Array s = hz::makeStruct(elements.size(), {});
        for (size_t e = 0; e < elements.size(); ++e) {
            const Step element{where, {}, e};
            // A dict in a list is a level of its own, as an object in a JSON array is.
            std::optional<Enter> entered;
            if (isList) entered.emplace(*this, elements[e], &element);
            for (py::handle item : members[e]) {
                const py::tuple pair = item.cast<py::tuple>();
                const py::object key = pair[0];
                const Step member{isList ? &element : where, key, 0};
                hz::setField(*s, e, textOf(key, &member), convert(pair[1], &member));
            }
        }
        return s;
    }

    std::string root_;
    std::vector<PyObject*> open_;
    velkor_embed::HostTreeBudget budget_{{"dicts and lists", "dicts"}};
};

}  // namespace

hz::Array toHostArray(py::handle value, const std::string& where) { return Converter(where).convert(value, nullptr); }

}  // namespace velkor_python
