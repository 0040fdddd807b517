#!/bin/sh
# The sound example's files, made with Debian's encoders: a looping music
# track (Ogg Vorbis, two tones a beat), two effects and the mono tone of the
# 3D sound, each at a frequency of its own so a capture tells them apart.
#   examples/make-sound-example-data.sh OUT_DIR
set -eu
out="$1"
mkdir -p "$out"
cd "$out"
sox -n -r 44100 -c 2 -b 16 beat1.wav synth 0.5 sine 220 gain -14
sox -n -r 44100 -c 2 -b 16 beat2.wav synth 0.5 sine 330 gain -14
sox beat1.wav beat2.wav beat1.wav beat2.wav music.wav
oggenc -Q -q 4 -o music.ogg music.wav
rm -f beat1.wav beat2.wav music.wav
sox -n -r 44100 -c 1 -b 16 left.wav synth 0.4 sine 880 gain -6 fade 0.01 0.4 0.05
sox -n -r 44100 -c 1 -b 16 right.wav synth 0.4 sine 1320 gain -6 fade 0.01 0.4 0.05
sox -n -r 44100 -c 1 -b 16 orbit.wav synth 1 sine 660 gain -10
