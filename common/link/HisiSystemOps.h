// Op ids of the A/V SoC's own items (the HisiSystem table, hisiAvSubsystemSsData on the SoC),
// which both ends handle by id rather than through a mapping.
#pragma once

enum HisiSystemOp_e : unsigned {
    HISI_OP_RESET = 0,
    HISI_OP_HEARTBEAT = 1,
    HISI_OP_VERSION = 2,
    HISI_OP_READY = 3,
    HISI_OP_STATUS_ENABLE = 4,
    HISI_OP_STATUS_UPDATE = 5,
    HISI_OP_UPDATE = 6,
    HISI_OP_CHECK_READY = 7,
    HISI_OP_STATUS_CLEAR = 8,
    HISI_OP_STATUS_CLEAR_DONE = 9,
};
