// Real-time stamping of packets (see TsRtTimestamper.h).
#include "vireo/TsRtTimestamper.h"

#include "Time.h"

namespace Vireo {

void TsRtTimestamper::PutPacket(const TsPacket& packet) { m_Subscribers(packet, XP::Time::GetTicks27M()); }

}  // namespace Vireo
