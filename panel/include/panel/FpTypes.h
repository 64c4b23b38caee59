// Keys, key states and the bit-field records of the panel command set. Records are laid
// over byte buffers, most significant bit first, multi-byte fields big-endian; a buffer a
// record is laid over must hold at least sizeof(record) bytes (a field tag per byte).
#pragma once

#include "CBitFieldSetBase.h"

namespace FP {

enum Key_e : int
{
    KEY_NONE = 0,
    KEY_LEFT = 1,
    KEY_UP = 2,
    KEY_RIGHT = 3,
    KEY_DOWN = 4,
    KEY_EXIT = 5,
    KEY_ENTER = 6,
    KEY_BACKSPACE = 7,
    KEY_0 = 8, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9,
    KEY_REFRESH = 18,
    KEY_DELETE = 19,
    KEY_SPACEBAR = 20,
    KEY_a = 21, KEY_b, KEY_c, KEY_d, KEY_e, KEY_f, KEY_g, KEY_h, KEY_i, KEY_j, KEY_k, KEY_l, KEY_m,
    KEY_n, KEY_o, KEY_p, KEY_q, KEY_r, KEY_s, KEY_t, KEY_u, KEY_v, KEY_w, KEY_x, KEY_y, KEY_z,
    KEY_A = 47, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M,
    KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z
};

enum KeyState_e : int
{
    KEY_STATE_UNKNOWN = 0,
    KEY_STATE_DOWN = 1,
    KEY_STATE_UP = 2
};

struct Temperature_t : XP::INTERNAL::CBitFieldSetBase
{
    XP_BITFIELD_RECORD(Temperature_t);
    XP_BITFIELD(temperature, Begin, 16); // signed, hundredths of a degree Celsius
    XP_BITFIELD_END(temperature);
};

struct FanSpeed_t : XP::INTERNAL::CBitFieldSetBase
{
    XP_BITFIELD_RECORD(FanSpeed_t);
    XP_BITFIELD(speed, Begin, 16);
    XP_BITFIELD_END(speed);
};

struct DisplayInfo_t : XP::INTERNAL::CBitFieldSetBase
{
    XP_BITFIELD_RECORD(DisplayInfo_t);
    XP_BITFIELD(displayType, Begin, 8);
    XP_BITFIELD_END(displayType);
};

struct Led_t : XP::INTERNAL::CBitFieldSetBase
{
    XP_BITFIELD_RECORD(Led_t);
    XP_BITFIELD(led, Begin, 8);
    XP_BITFIELD(state, led, 8); // 1 on, 2 off
    XP_BITFIELD_END(state);
};

struct PushStatusData_t : XP::INTERNAL::CBitFieldSetBase
{
    XP_BITFIELD_RECORD(PushStatusData_t);
    XP_BITFIELD(reserved, Begin, 4);
    XP_BITFIELD(fan3, reserved, 1);
    XP_BITFIELD(fan2, fan3, 1);
    XP_BITFIELD(fan1, fan2, 1);
    XP_BITFIELD(temperature, fan1, 1);
    XP_BITFIELD_END(temperature);
};

struct PushStatus_t : XP::INTERNAL::CBitFieldSetBase
{
    XP_BITFIELD_RECORD(PushStatus_t);
    XP_BITFIELD(interval, Begin, 8); // seconds; 0 stops the pushes
    XP_BITFIELD_RECORD_FIELD(data, interval, PushStatusData_t);
    XP_BITFIELD_END(data);
};

struct InvertFont_t : XP::INTERNAL::CBitFieldSetBase
{
    XP_BITFIELD_RECORD(InvertFont_t);
    XP_BITFIELD(invert, Begin, 8); // 1 on, 2 off
    XP_BITFIELD_END(invert);
};

} // namespace FP
