/*
 * Allocates, counts and frees packet records, and recycles the fixed-size pooled ones. A record
 * starts with no references; the release that takes the count to zero frees its options and then
 * the record, or gives a pooled one back. A pooled record is first taken raw and then started,
 * which clears its fixed part and counts it as live. Records given back go on a shared stack,
 * which a taker moves whole into its own spare chain and uses up from there.
 */
#include "wire/Pack.h"

#include "platform/SpinLock.h"
#include "wire/AncOption.h"
#include "zltp/zltpv3.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <sanitizer/asan_interface.h>

namespace zltp {

namespace {
// The one packet lock of the library, around every release.
SpinLock g_PackLock;
std::atomic<int64_t> g_LivePacks{0};

// Given-back receive records: a lock-free stack that takers only ever empty whole (exchange),
// never pop a node from, so no node is read after another thread took it (no ABA).
std::atomic<Pack*> g_PoolReturned{nullptr};
std::atomic<int64_t> g_PoolRecords{0};
std::atomic<int64_t> g_PoolCreated{0};
constexpr int64_t kPoolKeep = 4096;  // about 6.5 MB; past it, records are freed
constexpr size_t kPooledSize = offsetof(Pack, staging) + kStagingSize + kPooledCapacity;

// While pooled, the staging area and body are poisoned: a late reader is caught under ASan.
void PoisonBody(Pack* pack)
{
    ASAN_POISON_MEMORY_REGION(PackStaging(pack), kStagingSize + kPooledCapacity);
    (void)pack;
}

void UnpoisonBody(Pack* pack)
{
    ASAN_UNPOISON_MEMORY_REGION(PackStaging(pack), kStagingSize + kPooledCapacity);
    (void)pack;
}

void PoolFree(Pack* raw)
{
    UnpoisonBody(raw);
    raw->~Pack();
    std::free(raw);
    g_PoolRecords.fetch_sub(1, std::memory_order_relaxed);
}

void PoolGiveBack(Pack* pack)
{
    // Counts pooled records in use as well as idle ones, so with 4097 or more in existence a
    // record given back is freed instead of kept.
    if (g_PoolRecords.load(std::memory_order_relaxed) > kPoolKeep) {
        PoolFree(pack);
        return;
    }
    PoisonBody(pack);
    Pack* head = g_PoolReturned.load(std::memory_order_relaxed);
    do {
        // A failed exchange reloads head, so the link has to be set again each round; the release
        // order makes it visible to the taker's acquire.
        pack->poolNext = head;
    } while (!g_PoolReturned.compare_exchange_weak(head, pack, std::memory_order_release,
                                                   std::memory_order_relaxed));
}
} // namespace

Pack* PackNew(uint32_t capacity, uint32_t seqno, uint32_t streamSeqno)
{
    size_t size = offsetof(Pack, staging) + kStagingSize + static_cast<size_t>(capacity);
    // Placement new below builds a whole Pack, so even a tiny capacity needs that much memory.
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
    if (pack->pooled) {
        // Counted down before the record is given back, since another thread may take it at once.
        g_LivePacks.fetch_sub(1, std::memory_order_relaxed);
        PoolGiveBack(pack);
        return;
    }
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
    // fetch_sub returns the count from before: 1 becomes 0 and frees, 2 becomes 1 and the packet
    // lives on.
    if (pack->refCount.fetch_sub(1) - 1 <= 0)
        PackFree(pack);
    g_PackLock.Unlock();
}

int PackAddOption(Pack* pack, AncMembers* option)
{
    // On refusal the option still belongs to the caller.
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

Pack* PackPoolTake(Pack** spare)
{
    Pack* raw = *spare;
    // Takes the whole shared chain: with A, B and C on it, A is returned and B and C stay in spare
    // for the next calls.
    if (!raw)
        raw = g_PoolReturned.exchange(nullptr, std::memory_order_acquire);
    if (raw) {
        *spare = raw->poolNext;
        UnpoisonBody(raw);
        return raw;
    }
    void* memory = std::malloc(kPooledSize);
    if (!memory)
        return nullptr;
    g_PoolRecords.fetch_add(1, std::memory_order_relaxed);
    g_PoolCreated.fetch_add(1, std::memory_order_relaxed);
    return new (memory) Pack;
}

Pack* PackPoolStart(Pack* raw)
{
    if (!raw)
        return nullptr;
    // Also clears the old option pointers and their count, so options freed in the record's last
    // use are not freed again.
    std::memset(static_cast<void*>(raw), 0, offsetof(Pack, staging));
    raw->refCount.store(0);
    raw->capacity = kPooledCapacity;
    raw->pooled = 1;
    g_LivePacks.fetch_add(1, std::memory_order_relaxed);
    return raw;
}

void PackPoolReturn(Pack** spare, Pack* pack)
{
    // Bypasses the reference count, so the caller must be the only holder; the record goes to the
    // caller's spare chain, not the shared stack.
    for (int i = 0; i < pack->optionCount && i < kMaxPackOptions; ++i)
        AncMembersFree(pack->options[i]);
    g_LivePacks.fetch_sub(1, std::memory_order_relaxed);
    pack->poolNext = *spare;
    *spare = pack;
}

void PackPoolDiscard(Pack* raw)
{
    if (raw)
        PoolFree(raw);
}

void PackPoolDrop(Pack** spare)
{
    while (*spare) {
        // Read before the free, as the link lies in the record itself.
        Pack* next = (*spare)->poolNext;
        PoolFree(*spare);
        *spare = next;
    }
}

int64_t PackPoolRecords()
{
    return g_PoolRecords.load(std::memory_order_relaxed);
}

int64_t PackPoolCreated()
{
    return g_PoolCreated.load(std::memory_order_relaxed);
}

} // namespace zltp
