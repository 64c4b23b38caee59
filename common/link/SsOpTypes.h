// Operation types and value types of the A/V link record.
// Shared by the controller's and the SoC's builds; both ends must agree on every code.
#pragma once

// Fixed underlying types: a received byte may hold any code, and must stay a valid value.
enum OpType_e : unsigned char {
    Set = 0,
    Add = 1,
    Remove = 2,
    RemoveAll = 3,
    Multi = 5,
    TransactionEnd = 6,
    Sync = 7,
};

enum DataVarType_e : int {
    VT_INT32 = 0,
    VT_UINT32 = 1,
    VT_INT8 = 2,
    VT_UINT8 = 3,
    VT_INT16 = 4,
    VT_UINT16 = 5,
    VT_BOOL = 8,
    VT_MAC = 9,
    VT_IP = 10,
    VT_STRING = 12,
    VT_INT64 = 16,
    VT_UINT64 = 17,
};
