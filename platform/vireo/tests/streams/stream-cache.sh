# Sourced by the scripts that make test streams with ffmpeg, once per build:
#   source stream-cache.sh <dir>   ends the calling script (status 0) when <dir> holds the set
#                                  this version of the script made, or when ffmpeg or ffprobe
#                                  is missing (the tests that need the set then skip); else
#                                  empties <dir> for a new set;
#   stream_cache_done              stamps the set once it is made.
stream_dir=$1
stream_stamp=$(sha1sum "$0" | cut -d' ' -f1)
mkdir -p "$stream_dir"
if [ -f "$stream_dir/stamp" ] && [ "$(cat "$stream_dir/stamp")" = "$stream_stamp" ]; then
  exit 0
fi
# Only the set's own files: other sets may keep folders here.
find "$stream_dir" -maxdepth 1 -type f -delete
if ! command -v ffmpeg >/dev/null || ! command -v ffprobe >/dev/null; then
  echo "ffmpeg or ffprobe missing: no test streams in $stream_dir" >&2
  exit 0
fi
stream_cache_done() { echo "$stream_stamp" > "$stream_dir/stamp"; }
