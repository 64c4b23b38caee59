// A fixed set of equal buffers handed out as slices. A taken buffer comes back to the pool
// when the last slice that shares it is gone (its reference record gives it back instead of
// freeing it), so taking and returning allocate nothing: every buffer, its reference record
// and the free stack are made once, at construction.
//
// The storage outlives the pool object: it is freed when the pool is gone and the last
// buffer is back, so a pool may be destroyed while other threads still hold its slices.
// Take on an exhausted pool gives an empty slice; the caller drops and counts.
//
// Threads: Take from any thread; a buffer returns on whichever thread drops its last slice.
// m_Lock guards the free stack only (no allocation, no call out under it).
#pragma once

#include "CPtrRef.h"
#include "CSharedPtr.h"
#include "CSlice.h"
#include "CUncopyable.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <new>

namespace XP {

template <typename T>
class CSlicePool : private CUncopyable
{
public:
    // count buffers of size elements each (at least one of each).
    CSlicePool(unsigned int count, unsigned int size) : m_Store(new CStore(count ? count : 1, size ? size : 1)) {}

    ~CSlicePool() { m_Store->Release(); }

    // A whole free buffer (GetSize() elements, contents as last written), or an empty slice.
    CSlice<T> Take() { return m_Store->Take(); }

    unsigned int GetCount() const { return m_Store->m_Count; }
    unsigned int GetSize() const { return m_Store->m_Size; }
    // Buffers in the pool now (a snapshot).
    unsigned int GetFree() const { return m_Store->GetFree(); }

private:
    class CStore;

    // One buffer's reference record: the last DelRef of a slice calls Give.
    struct CRecord : CPtrRef
    {
        CRecord(CStore* store, T* data, unsigned int index)
            : CPtrRef(data, &NoDelete, &Give), m_Store(store), m_Data(data), m_Index(index)
        {
        }
        static void NoDelete(void*) {}
        static void Give(void* record)
        {
            CRecord* r = static_cast<CRecord*>(static_cast<CPtrRef*>(record));
            r->m_Store->Put(r->m_Index);
        }
        CStore* m_Store;
        T* m_Data;
        unsigned int m_Index;
    };

    class CStore
    {
    public:
        CStore(unsigned int count, unsigned int size)
            : m_Count(count), m_Size(size), m_Data(new T[static_cast<std::size_t>(count) * size]),
              m_Records(static_cast<CRecord*>(::operator new(sizeof(CRecord) * count))),
              m_Free(new unsigned int[count]), m_FreeTop(count), m_Holds(1)
        {
            for (unsigned int i = 0; i < count; ++i) {
                new (&m_Records[i]) CRecord(this, m_Data + static_cast<std::size_t>(i) * size, i);
                m_Free[i] = count - 1 - i; // lowest index on top
            }
        }

        ~CStore()
        {
            for (unsigned int i = 0; i < m_Count; ++i)
                m_Records[i].~CRecord();
            ::operator delete(m_Records);
            delete[] m_Free;
            delete[] m_Data;
        }

        CSlice<T> Take()
        {
            unsigned int index;
            {
                std::lock_guard<std::mutex> guard(m_Lock);
                if (m_FreeTop == 0)
                    return CSlice<T>();
                index = m_Free[--m_FreeTop];
            }
            m_Holds.fetch_add(1, std::memory_order_relaxed);
            CRecord& record = m_Records[index];
            record.Rearm();
            return CSlice<T>(CSharedPtr<T[]>(&record, record.m_Data, typename CSharedPtr<T[]>::AdoptRef_t()), m_Size);
        }

        void Put(unsigned int index)
        {
            {
                std::lock_guard<std::mutex> guard(m_Lock);
                m_Free[m_FreeTop++] = index;
            }
            Release();
        }

        void Release()
        {
            if (m_Holds.fetch_sub(1, std::memory_order_acq_rel) == 1)
                delete this;
        }

        unsigned int GetFree()
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            return m_FreeTop;
        }

        const unsigned int m_Count;
        const unsigned int m_Size;

    private:
        T* const m_Data;
        CRecord* const m_Records;
        unsigned int* const m_Free;
        unsigned int m_FreeTop;         // guarded by m_Lock
        std::mutex m_Lock;
        std::atomic<unsigned int> m_Holds; // the pool object's hold plus one per buffer out
    };

    CStore* const m_Store;
};

} // namespace XP
