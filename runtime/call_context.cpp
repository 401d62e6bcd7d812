// runtime/call_context.cpp
//
// The host allocator. Every block is recorded so the host can release what
// a call leaves behind (after an error the host, not the module, frees it)
// and a test can ask what a successful call forgot. Fault injection lives
// here too: the k-th allocation of a call can be made to fail. All of it is
// the calling thread's own: blocks taken outside a call are counted on the
// thread that took them.
#include <cstdlib>

#include <cstring>
#include "host/error_identifiers.h"

#include "runtime/internal.h"

namespace hz::detail {

CallContext& callContext()
{
    // One per thread: a call runs on one thread from start to end, so calls
    // on different threads (to different module instances) keep apart.
    thread_local CallContext context;
    return context;
}

bool admitAllocation(uint64_t bytes)
{
    CallContext& c = callContext();
    const size_t index = c.allocations++;
    if (!c.active) return true;
    if (c.options.failAllocationAt >= 0 && index == static_cast<size_t>(c.options.failAllocationAt)) return false;
    return bytes <= c.options.allocationCapBytes;
}

}  // namespace hz::detail

using hz::detail::callContext;

void* hzMalloc(uint32_t byteCount)
{
    if (!hz::detail::admitAllocation(byteCount)) return nullptr;
    // Zero-byte requests still give a distinct block, as malloc(1) would.
    void* block = hz::detail::allocateHostBlock(byteCount);
    if (!block) return nullptr;
    if (callContext().options.poisonFreshBlocks) std::memset(block, 0xA5, byteCount);
    callContext().blocks.emplace(block, byteCount);
    return block;
}

void hzFree(void* block)
{
    if (!block) return;
    auto& blocks = callContext().blocks;
    auto it = blocks.find(block);
    if (it == blocks.end())
        hz::detail::raise(error_id::hzBadFree, "hzFree was given a block the host did not allocate");
    const size_t bytes = it->second;
    blocks.erase(it);
    hz::detail::freeHostBlock(block, bytes);
}

namespace hz {
size_t liveHostBlocks() { return callContext().blocks.size(); }

size_t releaseHostBlocks()
{
    auto& blocks = callContext().blocks;
    const size_t n = blocks.size();
    for (auto& [block, size] : blocks) hz::detail::freeHostBlock(block, size);
    blocks.clear();
    return n;
}
}  // namespace hz
