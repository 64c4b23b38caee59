// Enumerations shared by the board drivers and the control objects that call them.
#pragma once

// Input source of the input-source list and the selection variables.
enum InputId_e : int {
  INPUT_INVALID = 0,
  INPUT_ASI = 1,
  INPUT_MPEGIP = 2,
  INPUT_8VSB = 3,
  INPUT_HDMI = 4,
  INPUT_SDI = 5,
  INPUT_SRT = 6,
  INPUT_HLS = 7,
  INPUT_ZIXI = 8,
  INPUT_RTMP = 9,
  INPUT_ZLTP = 10,
  INPUT_NONE = 11,
};

enum Enable_e : int { ENABLE_ENABLED = 1, ENABLE_DISABLED = 2 };

// An FPGA network port: 0 eth0, 1 eth1, 2 the internal channel.
enum IpConnector_e : int { IPCONNECTOR_ETH0 = 0, IPCONNECTOR_ETH1 = 1, IPCONNECTOR_INTERNAL = 2, IPCONNECTOR_INVALID = 3 };

// An Ethernet port of the controller.
enum EthType_e : int { ETH0 = 0, ETH1 = 1 };
