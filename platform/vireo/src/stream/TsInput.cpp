// Packet delivery of the packet sources (see TsInput.h).
#include "vireo/TsInput.h"

#include "Time.h"

namespace Vireo {

void TsInput::SendPacket(const TsPacket& packet) { DeliverPacket(packet, XP::Time::GetTicks27M()); }

}  // namespace Vireo
