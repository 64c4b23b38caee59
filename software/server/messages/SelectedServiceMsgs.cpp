// Registrations of SelectedServiceMsgs.h (before the service selection's, whose builders
// for the same keys are never used).
#include "SelectedServiceMsgs.h"

#include "talon/CTalonFunctorFactory.h"

namespace {

Talon::CTalonFunctorCreator<SelectedServiceVideoPidNotPresentMsgBuilder> selectedserviceVideoPidNotPresentCond(
    "kestrel.logmsg.selectedserviceVideoPidNotPresentCond");
Talon::CTalonFunctorCreator<SelelectedServicePcrPidNotPresentMsgBuilder> selectedservicePcrPidNotPresentCond(
    "kestrel.logmsg.selectedservicePcrPidNotPresentCond");

}  // namespace
