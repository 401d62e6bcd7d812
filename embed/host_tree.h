// embed/host_tree.h
//
// The caps of a tree of host values built from outside the process's own
// code: a layout or region given as JSON to the tool (cli/host_json.h) or as
// Python objects (python/src/host_inputs.h). Both builders count with one
// HostTreeBudget, so the caps, their identifiers and their messages are the
// same: hz:containsItself, hz:nestedTooDeep, hz:tooManyElements,
// hz:tooManyFields and hz:tooManyValues, each a HostTreeRefusal (an
// hz::Error) whose message
// starts with the place, in the builder's own spelling ("/a/0/b",
// "layout['a'][0]['b']").
// A reader would get wrong: values count every value built, containers
// included, and every number of a list of numbers; a list holding one dict
// many times counts that dict's values every time, so the count can pass
// the cap though the objects given are few.
#pragma once

#include <cstddef>
#include <string>

#include "runtime/host_runtime.h"

namespace velkor_embed {

// What every refusal below throws: an hz::Error a builder can tell apart.
struct HostTreeRefusal : hz::Error {
    using hz::Error::Error;
};

struct HostTreeLimits {
    size_t depth = 64;            // dicts and lists (objects and arrays) nested
    size_t elements = 1'000'000;  // of one structure array
    size_t fields = 1'000'000;    // distinct field names of one structure
    size_t values = 2'000'000;    // in the whole tree
};
inline constexpr HostTreeLimits kHostTreeLimits{};

// How a builder names its containers in messages.
struct HostTreeWords {
    const char* containers;  // "dicts and lists", "arrays or objects"
    const char* objects;     // the kind a structure array is a list of: "dicts", "objects"
};

// The counts of one tree being built. `where` is a callable giving the
// place as text, called only when a cap is passed.
class HostTreeBudget {
public:
    explicit HostTreeBudget(HostTreeWords words) : words_(words) {}

    // One value about to be built.
    template <class Where>
    void countValue(const Where& where)
    {
        if (++values_ > kHostTreeLimits.values) refuseOneValueTooMany(where());
    }
    // The `count` numbers of a list about to become a row vector.
    template <class Where>
    void countNumbers(size_t count, const Where& where)
    {
        values_ += count;
        if (values_ > kHostTreeLimits.values) refuseNumbers(count, where());
    }
    // A container about to be entered with `open` containers around it.
    template <class Where>
    void checkDepth(size_t open, const Where& where) const
    {
        if (open >= kHostTreeLimits.depth) refuseNestedTooDeep(where());
    }
    // A list of `count` objects about to become a structure array.
    template <class Where>
    void checkElements(size_t count, const Where& where) const
    {
        if (count > kHostTreeLimits.elements) refuseElements(count, where());
    }
    // `distinct` field names counted so far for one structure.
    template <class Where>
    void checkFields(size_t distinct, const Where& where) const
    {
        if (distinct > kHostTreeLimits.fields) refuseFields(where());
    }

    [[noreturn]] void refuseContainsItself(const std::string& where) const;
    [[noreturn]] void refuseNestedTooDeep(const std::string& where) const;

private:
    [[noreturn]] void refuseOneValueTooMany(const std::string& where) const;
    [[noreturn]] void refuseNumbers(size_t count, const std::string& where) const;
    [[noreturn]] void refuseElements(size_t count, const std::string& where) const;
    [[noreturn]] void refuseFields(const std::string& where) const;

    HostTreeWords words_;
    size_t values_ = 0;
};

}  // namespace velkor_embed
