// The demultiplexer of the played service: PIDs, codecs, service number and name, buffer
// sizes. Called on the "poller" thread.
#pragma once

#include <cstdint>
#include <string>

#include "AvTypes.h"
#include "CFunctor.h"
#include "decbridge/decbridge.h"

// Holds what identifies the played service and passes buffer and sync settings to the library's
// decoder. Two result styles meet here: the bool setters answer true for success, while the int
// ones answer 0, so the same test cannot serve both.
class IDemux {
 public:
  virtual ~IDemux() {}
  virtual bool SetPid(uint16_t pid, EsType_e type) = 0;
  // The overloads with an index tell apart several PIDs of one stream type.
  virtual bool SetPid(uint16_t pid, EsType_e type, uint16_t index) = 0;
  virtual uint16_t GetPid(EsType_e type) = 0;
  virtual uint16_t GetPid(EsType_e type, uint16_t index) = 0;
  virtual bool SetServiceName(std::string name) = 0;
  virtual std::string GetServiceName() = 0;
  virtual bool SetServiceId(uint16_t serviceId) = 0;
  virtual uint16_t GetServiceId() = 0;
  virtual bool SetServiceVideoCodecType(VideoType_e type) = 0;
  virtual bool SetServiceAudioCodecType(AudioType_e type) = 0;
  // These five answer the library's code (0 success).
  virtual int SetDecoderSyncMode(uint8_t index, _AV_SYNC_MODE_E mode) = 0;
  virtual int SetDecoderUdpBufferSize(uint8_t index, int size) = 0;
  virtual int SetDecoderDemuxBufferSize(uint8_t index, int size) = 0;
  virtual int SetDecoderAudioBufferSize(uint8_t index, int size) = 0;
  virtual int SetDecoderVideoBufferSize(uint8_t index, int size) = 0;
  virtual bool ClearBuffer() = 0;
  virtual uint16_t UpdateProgSettings() = 0;
  virtual bool Subscribe(const XP::CFunctor<void(DecoderEvents_e)>& handler) = 0;
  virtual bool RaiseEvent(DecoderEvents_e event) = 0;
  virtual bool Unsubscribe(const XP::CFunctor<void(DecoderEvents_e)>& handler) = 0;
  virtual _AV_SYNC_MODE_E DecoderSyncModeToAvSyncMode(DecoderSyncMode_e mode) = 0;
};
