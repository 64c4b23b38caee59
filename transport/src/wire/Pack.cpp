#include "wire/Pack.h"

#include "platform/SpinLock.h"
#include "wire/AncOption.h"
#include "zltp/zltpv3.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace zltp {

namespace {
// The one packet lock of the library, around every release.
SpinLock g_PackLock;
std::atomic<int64_t> g_LivePacks{0};
} // namespace

Pack* PackNew(uint32_t capacity, uint32_t seqno, uint32_t streamSeqno)
{
    size_t size = offsetof(Pack, staging) + kStagingSize + static_cast<size_t>(capacity);
    if (size < sizeof(Pack))
        size = sizeof(Pack);
    void* memory = std::malloc(size);
    if (!memory)
        return nullptr;
    Pack* pack = new (memory) Pack;
    // The fixed part is zeroed; the staging area and the body are left as they are.
    std::memset(static_cast<void*>(pack), 0, offsetof(Pack, staging));
    pack->refCount.store(0);
    pack->capacity = capacity;
    pack->seqno = seqno;
    pack->streamSeqno = streamSeqno;
    g_LivePacks.fetch_add(1, std::memory_order_relaxed);
    return pack;
}

void PackFree(Pack* pack)
{
    if (!pack)
        return;
    for (int i = 0; i < pack->optionCount && i < kMaxPackOptions; ++i)
        AncMembersFree(pack->options[i]);
    pack->~Pack();
    std::free(pack);
    g_LivePacks.fetch_sub(1, std::memory_order_relaxed);
}

void PackRef(Pack* pack)
{
    pack->refCount.fetch_add(1);
}

void PackRelease(Pack* pack)
{
    if (!pack)
        return;
    g_PackLock.Lock();
    if (pack->refCount.fetch_sub(1) - 1 <= 0)
        PackFree(pack);
    g_PackLock.Unlock();
}

int PackAddOption(Pack* pack, AncMembers* option)
{
    if (!option || pack->optionCount >= kMaxPackOptions)
        return ZLTP_ENOMEM;
    pack->options[pack->optionCount++] = option;
    return 0;
}

AncMembers* PackFindOption(const Pack* pack, uint32_t type)
{
    for (int i = 0; i < pack->optionCount && i < kMaxPackOptions; ++i)
        if (pack->options[i] && pack->options[i]->type == type)
            return pack->options[i];
    return nullptr;
}

int64_t PackLiveCount()
{
    return g_LivePacks.load(std::memory_order_relaxed);
}

} // namespace zltp
