// libFuzzer target: arbitrary bytes cut into packets (sync byte mostly forced) through a
// container with every table access and the program map subscribed, every reader and
// descriptor parser run on what is reported, timeouts run out at the end, and the PES
// header parser fed every packet. Built by the clang stage (KESTREL_FUZZ).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "CSchedule.h"
#include "PesParser.h"
#include "TableWalk.h"
#include "vireo/TsContainer.h"

namespace {

struct Clock {
  uint64_t now = 0;
  uint64_t Now() { return now; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  XP::CSchedule schedule;
  Clock clock;
  VireoTest::TableWalk walk;
  {
    Vireo::TsContainer container(schedule, Vireo::TsContainer::PacketHook_t(), true, true, true);
    container.SetClock(XP::INTERNAL::GetFunctorFactory(&Clock::Now).Bind<&Clock::Now>(&clock));
    walk.SubscribeAll(container);
    for (int t = 0; t < 3; ++t)
      container.GetPsiAccess().SetTimeout(Vireo::PsiAccess::PsiTable_e(t), 1);
    container.GetSiAccess().SetTimeout(Vireo::SiAccess::SI_TABLE_SDT_ACTUAL, 1);
    for (int t = 0; t < 2; ++t)
      container.GetPsipAccess().SetTimeout(Vireo::PsipAccess::PsipTable_e(t), 1);

    PesParser pes;
    XP::CSlice<unsigned char> buffer = XP::CSlice<unsigned char>::Clone(data, static_cast<unsigned int>(size));
    for (size_t at = 0; at + 188 <= size; at += 188) {
      // Most packets get their sync byte; a low 5 bits of 0 leave the byte as it came.
      if (buffer[at] & 0x1F)
        buffer[at] = 0x47;
      Vireo::TsPacket packet(buffer.Subslice(static_cast<unsigned int>(at), 188));
      container.GetDemultiplexer()->PutTsPacket(packet);
      pes.PutTsPacket(packet);
    }
    // Let every reported table time out.
    clock.now += 1000;
    for (int i = 0; i < 64 && schedule.GetEventCount(); ++i)
      schedule.ProcessSchedule();
  }
  return 0;
}
