/*
 * Polls every audio decoder and reports its state as a series of status messages, one set per
 * decoder index. Process builds a fresh record from the decoder and the demultiplexer, corrects it
 * for decoders that stand still or have no stream, and passes each field to SendNewStatus beside
 * the value in m_Stored. That record of the last poll is also what tells whether frames advanced
 * and how far the PTS moved. Clear sets it back to its initial values.
 */
#include "AudioStatusProcessor.h"

#include "link/LinkItems.h"

AudioStatusProcessor::AudioStatusProcessor(HisiAvOpSender& sender,
                                           std::vector<XP::CSharedPtr<IAudioDecoder> >& decoders,
                                           IAudioOutput& output, IDemux& demux, IDecoderChip& chip)
    : StatusProcessor(sender),
      m_Log(log4cpp::Category::getInstance("plover.audioStatusProcess")),
      m_Decoders(decoders),
      m_Output(output),
      m_Demux(demux),
      m_Chip(chip),
      m_Stored(decoders.size(), StatusAudio_t()) {}

void AudioStatusProcessor::Clear() {
  for (StatusAudio_t& stored : m_Stored) stored = StatusAudio_t();
}

bool AudioStatusProcessor::Process(bool force) {
  // Follows a change in the number of decoders: records already held keep their values, and new
  // ones start out value-initialised.
  if (m_Stored.size() != m_Decoders.size()) m_Stored.resize(m_Decoders.size(), StatusAudio_t());
  bool sent = true;
  bool earlierStill = true;  // every earlier decoder's PTS stood still in this poll
  for (size_t i = 0; i < m_Decoders.size(); ++i) {
    IAudioDecoder& decoder = *m_Decoders[i];
    StatusAudio_t& stored = m_Stored[i];
    StatusAudio_t now = StatusAudio_t();
    now.pts = decoder.GetPts();
    now.pid = m_Demux.GetPid(ES_TYPE_AUDIO, static_cast<uint16_t>(i));
    now.bitRate = decoder.GetBitRate();
    now.samplingRate = decoder.GetSamplingRate();
    now.bitsPerSample = decoder.GetBitsPerSample();
    now.channelCoding = decoder.GetCodingMode();
    now.dialNorm = decoder.GetDialNorm();
    now.encodedType = decoder.GetCodec();
    now.audioType = decoder.GetCodec();
    now.frameCount = decoder.GetFrameCount();

    // Decoding is judged by progress between two polls: 100 then 125 means yes, 100 and 100 again
    // means no. Without progress the decoder's bit rate and sampling rate are replaced by 0, so
    // old figures are not reported for a stopped stream.
    if (now.frameCount == stored.frameCount) {
      now.decoding = STATUS_NO;
      now.bitRate = 0;
      now.samplingRate = 0;
    } else {
      now.decoding = STATUS_YES;
      stored.frameCount = now.frameCount;
    }
    now.syncStatus = SYNC_STATUS_UNLOCKED;

    // Unsigned arithmetic: a PTS that went back, say from 1000 to 400, gives a very large step and
    // not a negative one. It must be taken before stored.pts is overwritten below.
    const uint64_t step = now.pts - stored.pts;
    // A decoder's step is logged only if all decoders before it stood still in this poll, so the
    // first one that moves is the last one logged.
    if (i == 0 || earlierStill) {
      m_Log.debug("%llu %llu %llu", static_cast<unsigned long long>(step), static_cast<unsigned long long>(stored.pts),
                  static_cast<unsigned long long>(now.pts));
      if (step > kPtsJumpLimit)
        m_Log.info("Significant PCR adjustment: %llu %llu %llu", static_cast<unsigned long long>(step + 0x1FFFFFFFFull),
                   static_cast<unsigned long long>(stored.pts), static_cast<unsigned long long>(now.pts));
    }
    earlierStill = earlierStill && step == 0;
    stored.pts = now.pts;

    // Without a stream the record goes back to its initial values, so what the decoder still holds
    // from earlier is not reported. PTS and frame count are carried over.
    if (IsNoStream(now.pid)) {
      const uint64_t pts = now.pts;
      const uint32_t frames = now.frameCount;
      now = StatusAudio_t();
      now.pts = pts;
      now.frameCount = frames;
    }

    const unsigned index = static_cast<unsigned>(i);
    // The call stands left of && so that it runs even after an earlier one failed: one failed send
    // makes the result false but does not hold back the remaining statuses.
    sent = SendNewStatus(AV_OP_SELECTEDAUDIO_PID, index, now.pid, stored.pid, force) && sent;
    sent = SendNewStatus(AV_OP_AUDIOSRV_BITRATE, index, now.bitRate, stored.bitRate, force) && sent;
    sent = SendNewStatus(AV_OP_AUDIOSRV_SAMPLING_RATE, index, now.samplingRate, stored.samplingRate, force) && sent;
    sent = SendNewStatus(AV_OP_AUDIOSRV_BITS_PER_SAMPLE, index, now.bitsPerSample, stored.bitsPerSample, force) && sent;
    sent = SendNewStatus(AV_OP_AUDIOSRV_CHANNEL_CODING, index, now.channelCoding, stored.channelCoding, force) && sent;
    sent = SendNewStatus(AV_OP_AUDIOSRV_DIAL_NORM_VALUE, index, now.dialNorm, stored.dialNorm, force) && sent;
    sent = SendNewStatus(AV_OP_AUDIOSRV_ENCODED_TYPE, index, now.encodedType, stored.encodedType, force) && sent;
    sent = SendNewStatus(AV_OP_SELECTEDAUDIO_TYPE, index, now.audioType, stored.audioType, force) && sent;
    sent = SendNewStatus(AV_OP_AUDIOSRV_DECODING, index, now.decoding, stored.decoding, force) && sent;
    sent = SendNewStatus(AV_OP_SELECTEDAUDIO_SYNC_STATUS, index, now.syncStatus, stored.syncStatus, force) && sent;
  }
  return sent;
}
