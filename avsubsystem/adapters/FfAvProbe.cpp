// Stream-information cache, taken over section by section so that a section the library
// momentarily reports empty keeps its last values.
#include "FfAvProbe.h"

#include <cstring>

#include "CMutexLock.h"
#include "CThread.h"

namespace {

// Keeps a copy of the library's stream information and answers questions about it by PID or
// service number. The thread's cycle queries the bound player into a local record, then merges the
// non-empty sections into the cache; the getters search that cache and return values, not
// pointers. Two locks split the work: one covers the player handle during a query, the other the
// cache, and they are not held together, so a slow query does not block a getter. The player has
// to be bonded before the probe is started.
const char* const kCategory = "hisiav.ffavprobe";
// A PID that is not in the cache gets these "unknown" codes of the library for chroma and bit
// depth, whereas the other numeric getters answer 0.
const uint32_t kDefaultChromaFormat = DB_CHROMA_UNKNOWN;  // 19
const uint32_t kDefaultBitDepth = DB_BIT_DEPTH_UNKNOWN;   // 3
const unsigned kProbePeriodMs = 1000;

// The library writes the counts; never search past the record's eight entries.
uint32_t Bounded(uint32_t count) { return count < DB_STREAM_INFO_MAX ? count : DB_STREAM_INFO_MAX; }

}  // namespace

// The thread object is made here, but Run is called only by StartProbe, so the memset in the body
// comes before the first probe cycle.
FfAvProbe::FfAvProbe()
    : m_Log(log4cpp::Category::getInstance(kCategory)),
      m_Lock("FfAvProbe"),
      m_Player(0),
      m_Released(false),
      m_ClearPending(true),
      m_Thread(new XP::CThread(
          XP::INTERNAL::GetFunctorFactory(&FfAvProbe::ProbeAvInfo).Bind<&FfAvProbe::ProbeAvInfo>(this), "ProbeAvInfo",
          XP::CThread::GetPriority()))
{
    std::memset(&m_Cache, 0, sizeof m_Cache);
}

FfAvProbe::~FfAvProbe() { m_Thread->Cancel(); }

void FfAvProbe::BondAvHandle(uint32_t player)
{
    XP::CMutexLock lock(m_PlayerLock);
    m_Player = player;
    m_Released = false;
}

// Taking the lock waits for a query already under way, so the caller can destroy the player once
// this returns. The old handle stays in m_Player, and only the flag stops its use.
void FfAvProbe::ReleaseAvHandle()
{
    XP::CMutexLock lock(m_PlayerLock);
    m_Released = true;
}

void FfAvProbe::StartProbe()
{
    m_Log.debug("%s", __PRETTY_FUNCTION__);
    m_Thread->Run();
}

// Only sets a flag, and the next ProbeOnce does the clearing. Until then the getters still answer
// with the old streams.
void FfAvProbe::ClearStreamInfo()
{
    XP::CMutexLock lock(m_Lock);
    m_ClearPending = true;
}

void FfAvProbe::ProbeOnce()
{
    {
        // The clear comes before the query, so a failed query after it leaves the cache empty
        // rather than stale. A clear requested while the query runs stays pending for the next
        // cycle.
        XP::CMutexLock lock(m_Lock);
        if (m_ClearPending) {
            std::memset(&m_Cache, 0, sizeof m_Cache);
            m_ClearPending = false;
        }
    }
    _AV_STREAM_INFO_S info;
    std::memset(&info, 0, sizeof info);
    int rc;
    {
        XP::CMutexLock lock(m_PlayerLock);
        if (m_Released)
            return;  // the chip is being torn down
        rc = av_get_stream_info(m_Player, &info);
    }
    if (rc != 0) {
        m_Log.warn("%s get stream info failed: %#x", __PRETTY_FUNCTION__, rc);
        return;
    }
    if (info.u32VideoCount != 0) {
        XP::CMutexLock lock(m_Lock);
        m_Cache.u32VideoCount = info.u32VideoCount;
        // A zero numerator in the first entry means that no usable video details came with this
        // answer, so the earlier entries stay while the count is still updated. With a count of 1
        // and a rate of 0, for instance, the PID found last time keeps its old profile and level.
        if (info.astVideo[0].u32FrameRateNum != 0)
            std::memcpy(m_Cache.astVideo, info.astVideo, sizeof m_Cache.astVideo);
    }
    if (info.u32AudioCount != 0) {
        XP::CMutexLock lock(m_Lock);
        m_Cache.u32AudioCount = info.u32AudioCount;
        if (info.astAudio[0].u32Valid != 0)
            std::memcpy(m_Cache.astAudio, info.astAudio, sizeof m_Cache.astAudio);
    }
    if (info.u32ProgramCount != 0) {
        XP::CMutexLock lock(m_Lock);
        m_Cache.u32ProgramCount = info.u32ProgramCount;
        std::memcpy(m_Cache.astProgram, info.astProgram, sizeof m_Cache.astProgram);
    }
}

bool FfAvProbe::ProbeAvInfo()
{
    ProbeOnce();
    // The pause is taken with no lock held, so neither the getters nor ReleaseAvHandle wait for
    // it.
    XP::CThread::Sleep(kProbePeriodMs);
    return true;
}

// The first entry wins if a PID occurs twice. The pointer leads into m_Cache, which the next cycle
// may overwrite, so it must not be used after m_Lock is released.
const _AV_VIDEO_STREAM_S* FfAvProbe::FindVideo(uint32_t pid) const
{
    for (uint32_t i = 0; i < Bounded(m_Cache.u32VideoCount); ++i)
        if (m_Cache.astVideo[i].u32Pid == pid)
            return &m_Cache.astVideo[i];
    return nullptr;
}

const _AV_AUDIO_STREAM_S* FfAvProbe::FindAudio(uint32_t pid) const
{
    for (uint32_t i = 0; i < Bounded(m_Cache.u32AudioCount); ++i)
        if (m_Cache.astAudio[i].u32Pid == pid)
            return &m_Cache.astAudio[i];
    return nullptr;
}

// Takes the lock, finds the entry and reads the member chosen by the caller. The absent value
// stands only for a missing entry: a listed stream whose field is 0 gives 0.
uint32_t FfAvProbe::VideoField(uint32_t pid, uint32_t _AV_VIDEO_STREAM_S::*field, uint32_t absent) const
{
    XP::CMutexLock lock(m_Lock);
    const _AV_VIDEO_STREAM_S* v = FindVideo(pid);
    return v ? v->*field : absent;
}

uint32_t FfAvProbe::GetVideoChromaFormat(uint32_t pid) const
{
    return VideoField(pid, &_AV_VIDEO_STREAM_S::u32ChromaFormat, kDefaultChromaFormat);
}

uint32_t FfAvProbe::GetVideoBitDepth(uint32_t pid) const
{
    return VideoField(pid, &_AV_VIDEO_STREAM_S::u32BitDepth, kDefaultBitDepth);
}

uint32_t FfAvProbe::GetVideoProfile(uint32_t pid) const { return VideoField(pid, &_AV_VIDEO_STREAM_S::u32Profile, 0); }

uint32_t FfAvProbe::GetVideoLevel(uint32_t pid) const { return VideoField(pid, &_AV_VIDEO_STREAM_S::u32Level, 0); }

// Both halves are read under one lock, so they come from the same probe answer. An unknown PID
// gives 0/0, so check the denominator before dividing.
FfAvProbe::FrameRate_t FfAvProbe::GetVideoFrameRate(uint32_t pid) const
{
    XP::CMutexLock lock(m_Lock);
    const _AV_VIDEO_STREAM_S* v = FindVideo(pid);
    FrameRate_t rate = {0, 0};
    if (v) {
        rate.numerator = v->u32FrameRateNum;
        rate.denominator = v->u32FrameRateDen;
    }
    return rate;
}

uint32_t FfAvProbe::GetAudioChannels(uint32_t pid) const
{
    XP::CMutexLock lock(m_Lock);
    const _AV_AUDIO_STREAM_S* a = FindAudio(pid);
    return a ? a->u32Channels : 0;
}

uint64_t FfAvProbe::GetAudioBitRate(uint32_t pid) const
{
    XP::CMutexLock lock(m_Lock);
    const _AV_AUDIO_STREAM_S* a = FindAudio(pid);
    return a ? a->u64BitRate : 0;
}

std::string FfAvProbe::GetServiceName(uint16_t serviceNumber) const
{
    XP::CMutexLock lock(m_Lock);
    for (uint32_t i = 0; i < Bounded(m_Cache.u32ProgramCount); ++i) {
        const _AV_PROGRAM_S& p = m_Cache.astProgram[i];
        // strnlen stops at the array's size, so a name that fills it without a terminator is not
        // read past its end.
        if (p.u16ServiceNumber == serviceNumber)
            return std::string(p.szServiceName, strnlen(p.szServiceName, sizeof p.szServiceName));
    }
    return std::string();
}
