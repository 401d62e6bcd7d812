// embed/host_tree.cpp
//
// See host_tree.h: the messages of the caps, one place for both builders.
#include "embed/host_tree.h"

#include "host/error_identifiers.h"

namespace velkor_embed {

// Builds the message for each cap and throws it as a HostTreeRefusal, so none of these functions
// returns. The inline checks in the class do the counting and ask for the place text only once a
// cap is passed.
void HostTreeBudget::refuseContainsItself(const std::string& where) const
{
    throw HostTreeRefusal(error_id::hzContainsItself, where + " contains itself: the inputs must be a tree of values");
}

void HostTreeBudget::refuseNestedTooDeep(const std::string& where) const
{
    // Reached when 64 containers are already open, so the 64th level is accepted and the 65th
    // refused.
    throw HostTreeRefusal(error_id::hzNestedTooDeep, where + " nests " + words_.containers + " more than " +
                                                         std::to_string(kHostTreeLimits.depth) + " levels deep");
}

void HostTreeBudget::refuseOneValueTooMany(const std::string& where) const
{
    // The cap itself is allowed: value 2,000,000 passes and the next one lands here.
    throw HostTreeRefusal(error_id::hzTooManyValues, where + " is one value more than the inputs may hold in all (" +
                                                         std::to_string(kHostTreeLimits.values) + ")");
}

void HostTreeBudget::refuseNumbers(size_t count, const std::string& where) const
{
    // The count shown is this list's own, while the test is on the running total: after 1,999,990
    // values, a list of 20 numbers is refused.
    throw HostTreeRefusal(error_id::hzTooManyValues, where + " has " + std::to_string(count) +
                                                         " numbers, more than the inputs may hold in all (" +
                                                         std::to_string(kHostTreeLimits.values) + " values)");
}

void HostTreeBudget::refuseElements(size_t count, const std::string& where) const
{
    throw HostTreeRefusal(error_id::hzTooManyElements, where + " is a list of " + std::to_string(count) + " " +
                                                           words_.objects + "; a structure array has at most " +
                                                           std::to_string(kHostTreeLimits.elements) + " elements");
}

void HostTreeBudget::refuseFields(const std::string& where) const
{
    // No count is given, because the check knows only how many distinct names were seen so far.
    throw HostTreeRefusal(error_id::hzTooManyFields,
                          where + " has more than " + std::to_string(kHostTreeLimits.fields) + " distinct field names");
}

}  // namespace velkor_embed
