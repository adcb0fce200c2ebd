#!/bin/sh
# Regenerates the MP3 fixture: 0.3 s of a 440 Hz tone, mono, 8000 Hz (Debian's ffmpeg with LAME).
set -e
cd "$(dirname "$0")"
ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=0.3 -ac 1 -ar 8000 -c:a libmp3lame -b:a 16k \
  -map_metadata -1 -fflags +bitexact tone.mp3
