// python/src/read_expectation.cpp
//
// See read_expectation.h.
#include "python/src/read_expectation.h"

namespace py = pybind11;

namespace velkor_python {

// expectationFrom reads these nine values by position, so a field added or moved here must change
// there too, along with its length check.
py::tuple expectationTuple(const velkor_embed::ReadExpectation& e)
{
    const velkor_embed::FileIdentity& id = e.identity;
    // The path as bytes: a file name need not be UTF-8.
    return py::make_tuple(py::bytes(e.path), id.size, id.modifiedSeconds, id.modifiedNanoseconds, id.inode, id.device,
                          e.neededEnd, e.allowTruncated, e.imageNumber);
}

velkor_embed::ReadExpectation expectationFrom(py::handle tuple)
{
    // The type is tested first because len() of an object without a length raises an error of its
    // own. The length test makes every index up to t[8] valid.
    if (!py::isinstance<py::tuple>(tuple) || py::len(tuple) != 9)
        throw py::type_error("expected the read record that velkor opened the file with");
    const py::tuple t = py::reinterpret_borrow<py::tuple>(tuple);
    velkor_embed::ReadExpectation e;
    // The cast takes a bytes object unchanged, so the path returns byte for byte.
    e.path = t[0].cast<std::string>();
    e.identity.size = t[1].cast<uint64_t>();
    e.identity.modifiedSeconds = t[2].cast<int64_t>();
    e.identity.modifiedNanoseconds = t[3].cast<int64_t>();
    e.identity.inode = t[4].cast<uint64_t>();
    e.identity.device = t[5].cast<uint64_t>();
    e.neededEnd = t[6].cast<uint64_t>();
    e.allowTruncated = t[7].cast<bool>();
    e.imageNumber = t[8].cast<int>();
    return e;
}

}  // namespace velkor_python
