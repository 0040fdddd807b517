#!/bin/sh
# Makes the four three-minute sounds of the queued-load benchmark
# (SoundLoad_winbench.cpp) with Debian's encoders: PCM WAVE, IMA ADPCM WAVE,
# Ogg Vorbis and MP3 of the same 178 seconds (under the 180 s from which a
# sound loaded into memory streams instead).
#   bench/windows/make-long-sounds.sh OUT_DIR
set -eu
out="$1"
mkdir -p "$out"
cd "$out"
sox -n -r 44100 -c 2 -b 16 long-pcm.wav synth 178 sine 220-1760 sine 330-2640 gain -9
sox long-pcm.wav -e ima-adpcm long-ima.wav
oggenc -Q -q 4 -o long.ogg long-pcm.wav
lame --quiet -b 160 long-pcm.wav long.mp3
