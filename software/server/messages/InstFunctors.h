// Instance-name functors: the text of an event-log entry's instance column, found by the
// framework under "kestrel.<area>". Each reads "inst" (object-id text; absent or malformed
// gives components 0) and returns the text as the result's value, never failing.
#pragma once

#include "MsgBuilder.h"

// "Input " and inputsrcLabel at the instance.
KESTREL_MSG_BUILDER(InputInstFunctor);
// "IP Output/Transmit".
KESTREL_MSG_BUILDER(OutputInstFunctor);
// "Decoder <first> Audio <second>".
KESTREL_MSG_BUILDER(AudioInstFunctor);
// "Decoder <first>".
KESTREL_MSG_BUILDER(DecoderInstFunctor);
// "Decoder <first> Video Output".
KESTREL_MSG_BUILDER(VideoOutputInstFunctor);
// "Decoder <first> MPEG/IP Stream <last> NIC " and the alias of the adapter mpegipreceiveNic names.
KESTREL_MSG_BUILDER(MpegIpReceiveInstFunctor);
// "Xcode".
KESTREL_MSG_BUILDER(XcodeInstFunctor);
// "Subsystem Upgrade".
KESTREL_MSG_BUILDER(UpgradeInstFunctor);
// "Subsystem".
KESTREL_MSG_BUILDER(SubsystemInstFunctor);
