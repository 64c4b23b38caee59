#!/usr/bin/env bash
# make-big-stream.sh <file> [megabytes]: a multi-program transport stream of about the given
# size (default 300 MB) for the table benchmark: eight programs (MPEG-2, H.264 and HEVC video,
# MPEG, AAC, AC-3 and E-AC-3 audio) encoded for ten seconds, then repeated without
# re-encoding. Made once; an existing file is kept.
set -euo pipefail
out=$1
mb=${2:-300}
[ -s "$out" ] && exit 0
command -v ffmpeg >/dev/null || { echo "ffmpeg missing" >&2; exit 1; }
dir=$(dirname "$out")
mkdir -p "$dir"
clip="$dir/clip-$$.ts"
trap 'rm -f "$clip"' EXIT
# Eight programs of one video and one audio stream each (ffmpeg keeps programs only when told).
programs=()
for p in 1 2 3 4 5 6 7 8; do
  programs+=(-program "title=Program $p:program_num=$p:st=$((2 * p - 2)):st=$((2 * p - 1))")
done
ff() { ffmpeg -hide_banner -nostdin -loglevel error -y "$@"; }
ff -f lavfi -i testsrc2=size=720x576:rate=25:duration=10 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 \
  -map 0:v -map 1:a -map 0:v -map 1:a -map 0:v -map 1:a -map 0:v -map 1:a \
  -map 0:v -map 1:a -map 0:v -map 1:a -map 0:v -map 1:a -map 0:v -map 1:a \
  -c:v mpeg2video -b:v 3M -c:v:1 libx264 -preset ultrafast -c:v:2 libx265 -x265-params log-level=error \
  -c:a mp2 -c:a:1 aac -c:a:2 ac3 -c:a:3 eac3 "${programs[@]}" -f mpegts "$clip"
size=$(stat -c %s "$clip")
loops=$(( mb * 1024 * 1024 / size ))
ff -stream_loop "$loops" -i "$clip" -map 0 -c copy "${programs[@]}" -f mpegts "$out.part"
mv "$out.part" "$out"
