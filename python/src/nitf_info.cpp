// python/src/nitf_info.cpp
//
// See nitf_info.h. The dict is the embedding layer's description of the
// file converted value by value, so it is what the tool's `info --json`
// prints, key for key. The headers are read and described without the GIL;
// only the conversion to Python objects holds it, and that gives the GIL
// up now and then, so a large description never stalls other threads.
#include "python/src/nitf_info.h"

#include <chrono>
#include <cmath>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "describe/describe.h"
#include "describe/sicd.h"
#include "embed/file_identity.h"
#include "nitf/header.h"

namespace py = pybind11;

namespace velkor_python {
namespace {

// Values converted between two looks at the clock.
constexpr size_t kValuesPerClockCheck = 1024;

// Gives the GIL up to a waiting thread now and then. A thread that waits a
// whole switch interval asks for the GIL; releasing it only after twice the
// interval has passed means the request is there and the hand-over happens
// (releasing more often would take the GIL straight back every time). The
// time of the last hand-over is kept per thread, across conversions: a
// description converted part by part, each part quicker than the period,
// still gives the GIL up.
class GilYield {
public:
    GilYield()
    {
        const double seconds = py::module_::import("sys").attr("getswitchinterval")().cast<double>();
        period_ = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(2 * seconds));
        if (last_ == Clock::time_point()) last_ = Clock::now();
    }

    void step()
    {
        if (++count_ % kValuesPerClockCheck != 0 || Clock::now() - last_ < period_) return;
        // Nothing converted so far is visible to another thread: letting one
        // run here is safe.
        PyThreadState* state = PyEval_SaveThread();
        PyEval_RestoreThread(state);
        last_ = Clock::now();
    }

private:
    using Clock = std::chrono::steady_clock;
    Clock::duration period_{};
    static thread_local Clock::time_point last_;
    size_t count_ = 0;
};

thread_local GilYield::Clock::time_point GilYield::last_;

class Converter {
public:
    explicit Converter(const velkor_embed::Record& record) : keys_(record.keyCount()), record_(record) {}

    py::object convert(const velkor_embed::RecordView& value)
    {
        using velkor_embed::ValueKind;
        yield_.step();
        switch (value.kind()) {
        case ValueKind::Null: return py::none();
        case ValueKind::Bool: return py::bool_(value.boolean());
        case ValueKind::Integer: return steal(PyLong_FromLongLong(value.integer()));
        case ValueKind::Unsigned: return steal(PyLong_FromUnsignedLongLong(value.unsignedInteger()));
        case ValueKind::Double: {
            // As JSON has it: a value that is not finite is null.
            const double d = value.number();
            return std::isfinite(d) ? steal(PyFloat_FromDouble(d)) : py::none();
        }
        case ValueKind::String: return string(value.text());
        case ValueKind::Array: {
            py::list list;
            for (const velkor_embed::RecordView item : value)
                if (PyList_Append(list.ptr(), convert(item).ptr()) != 0) throw py::error_already_set();
            return list;
        }
        case ValueKind::Object: {
            py::dict dict;
            for (const velkor_embed::RecordView item : value)
                if (PyDict_SetItem(dict.ptr(), key(item.keyId()).ptr(), convert(item).ptr()) != 0)
                    throw py::error_already_set();
            return dict;
        }
        }
        return py::none();
    }

private:
    static py::object steal(PyObject* made)
    {
        if (!made) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(made);
    }

    // Header text is ASCII; a path that is not UTF-8 comes back as it was
    // given, as Python decodes file names. Short values repeat (a TRE area,
    // "text", a tag): they are made once and shared, up to a bound.
    py::object string(std::string_view text)
    {
        const bool shareable = text.size() <= kSharedStringBytes;
        if (shareable)
            if (const auto found = shared_.find(text); found != shared_.end()) return found->second;
        py::object made = steal(PyUnicode_DecodeUTF8(text.data(), py::ssize_t(text.size()), "surrogateescape"));
        if (shareable && shared_.size() < kSharedStrings) shared_.emplace(text, made);
        return made;
    }

    static constexpr size_t kSharedStringBytes = 16;
    static constexpr size_t kSharedStrings = 4096;

    // One interned str per key name, shared by every dict that has the key.
    const py::object& key(uint32_t id)
    {
        py::object& k = keys_[id];
        if (!k) {
            const std::string_view name = record_.keyName(id);
            PyObject* made = PyUnicode_FromStringAndSize(name.data(), py::ssize_t(name.size()));
            if (!made) throw py::error_already_set();
            PyUnicode_InternInPlace(&made);
            k = py::reinterpret_steal<py::object>(made);
        }
        return k;
    }

    std::vector<py::object> keys_;
    const velkor_embed::Record& record_;
    std::unordered_map<std::string_view, py::object> shared_;  // views into the record's own text
    GilYield yield_;
};

// The cyclic collector paused while a record is converted: the dicts and
// lists made cannot form a cycle, and a full collection among millions of
// new containers would hold the GIL for a second at a time.
class CollectorPaused {
public:
    CollectorPaused() : wasEnabled_(PyGC_Disable()) {}
    ~CollectorPaused()
    {
        if (wasEnabled_) PyGC_Enable();
    }
    CollectorPaused(const CollectorPaused&) = delete;
    CollectorPaused& operator=(const CollectorPaused&) = delete;

private:
    int wasEnabled_;
};

}  // namespace

py::object toPython(const velkor_embed::Record& record)
{
    const CollectorPaused paused;
    return Converter(record).convert(record.root());
}

py::dict fileInfo(const std::string& path)
{
    // The description in its parts (describe/describe.h), each converted
    // and freed in turn, so the records and the dicts are never all held.
    struct Parts {
        velkor_embed::Record facts;
        std::vector<velkor_embed::Record> images;
        std::vector<std::vector<velkor_embed::Record>> lists;  // per kSegmentLists entry
        velkor_embed::Record sicd;
    } parts;
    {
        py::gil_scoped_release unlocked;
        const nitf::NitfFile file = nitf::readNitf(path);
        parts.facts = velkor_embed::describeFileFacts(path, file);
        for (size_t k = 0; k < file.images.size(); ++k)
            parts.images.push_back(velkor_embed::describeImage(path, file, k));
        for (const velkor_embed::SegmentList& list : velkor_embed::kSegmentLists) {
            parts.lists.emplace_back();
            for (const nitf::OtherSegmentHeader& s : file.segments)
                if (s.kind == list.kind) parts.lists.back().push_back(velkor_embed::describeOtherSegment(s));
        }
        parts.sicd = velkor_embed::describeSicd(path, file);
    }  // the parsed headers are gone before the dicts are made
    py::dict info = py::reinterpret_borrow<py::dict>(toPython(parts.facts));
    parts.facts = {};
    auto convertAll = [](std::vector<velkor_embed::Record>& records) {
        py::list out;
        for (velkor_embed::Record& r : records) {
            out.append(toPython(r));
            r = {};
        }
        return out;
    };
    info["images"] = convertAll(parts.images);
    for (size_t k = 0; k < parts.lists.size(); ++k)
        info[velkor_embed::kSegmentLists[k].key] = convertAll(parts.lists[k]);
    info["sicd"] = toPython(parts.sicd);
    return info;
}

}  // namespace velkor_python
