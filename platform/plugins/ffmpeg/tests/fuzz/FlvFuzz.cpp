// libFuzzer target: arbitrary bytes as an FLV stream through libavformat's flv demuxer on a
// memory I/O context, each packet through the URL container's unit conversion (the H.264
// header from the stream's or a packet's new extradata, AAC's from its AudioSpecificConfig).
// Every unit built must be a well-formed Annex B or ADTS unit of a bounded size. Built by the
// clang stage (KESTREL_FUZZ); seeds: short FLV streams made by ffmpeg.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "FfUrlContainerUnits.h"

namespace {

struct Input_t {
  const uint8_t* data;
  size_t size;
  size_t at;
};

int ReadInput(void* opaque, uint8_t* buffer, int size) {
  Input_t* in = static_cast<Input_t*>(opaque);
  const size_t left = in->size - in->at;
  if (left == 0) return AVERROR_EOF;
  const size_t n = left < static_cast<size_t>(size) ? left : static_cast<size_t>(size);
  std::memcpy(buffer, in->data + in->at, n);
  in->at += n;
  return static_cast<int>(n);
}

void Check(const XP::CSlice<unsigned char>& unit, bool video) {
  if (unit.GetSize() == 0) return;
  const unsigned char* p = unit.GetBegin();
  if (video && (unit.GetSize() < 6 || p[3] != 1 || p[4] != 0x09 || p[5] != 0xF0)) std::abort();
  if (!video && (unit.GetSize() > FfUnits::kMaxAdtsFrame || p[0] != 0xFF)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  av_log_set_level(AV_LOG_QUIET);
  Input_t input{data, size, 0};
  AVFormatContext* context = avformat_alloc_context();
  unsigned char* buffer = static_cast<unsigned char*>(av_malloc(4096));
  AVIOContext* io = avio_alloc_context(buffer, 4096, 0, &input, &ReadInput, nullptr, nullptr);
  context->pb = io;
  context->probesize = 1 << 16;
  if (avformat_open_input(&context, nullptr, av_find_input_format("flv"), nullptr) == 0) {
    FfUnits::UnitBuilder builder;
    FfUnits::AvcConfig_t avc[8];
    FfUnits::AacConfig_t aac[8];
    AVPacket* packet = av_packet_alloc();
    for (int n = 0; n < 2000 && av_read_frame(context, packet) >= 0; ++n) {
      const unsigned int index = static_cast<unsigned int>(packet->stream_index);
      if (index < 8 && index < context->nb_streams) {
        const AVCodecParameters* par = context->streams[index]->codecpar;
        size_t sideSize = 0;
        const uint8_t* side = av_packet_get_side_data(packet, AV_PKT_DATA_NEW_EXTRADATA, &sideSize);
        const uint8_t* header = side ? side : par->extradata;
        const size_t headerSize = side ? sideSize : static_cast<size_t>(par->extradata_size);
        if (par->codec_id == AV_CODEC_ID_H264) {
          if (header) FfUnits::ParseAvcC(header, headerSize, avc[index]);
          Check(builder.Video(avc[index], packet->data, static_cast<size_t>(packet->size),
                              (packet->flags & AV_PKT_FLAG_KEY) != 0),
                true);
        } else if (par->codec_id == AV_CODEC_ID_AAC) {
          if (header) FfUnits::ParseAudioSpecificConfig(header, headerSize, aac[index]);
          Check(builder.Adts(aac[index], packet->data, static_cast<size_t>(packet->size)), false);
        }
        const AVRational tb = context->streams[index]->time_base;
        FfUnits::TicksOf(packet->dts, tb.num, tb.den, packet->dts != AV_NOPTS_VALUE);
      }
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
  } else {
    // A failed open frees the context but not our I/O context.
  }
  if (io) {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
  return 0;
}
