#!/bin/sh
# Makes the sound files of the Windows tests with Debian's encoders (sox,
# oggenc, lame) and their reference decodes (oggdec, lame --decode), so that
# what the library decodes and plays is compared with what those give.
#   tests/data/make-sound-data.sh OUT_DIR
set -eu
out="$1"
mkdir -p "$out"
cd "$out"
# A tone pair, left 440 Hz and right 660 Hz, so swapped channels show.
sox -n -r 44100 -c 2 -b 16 tone16.wav synth 1 sine 440 sine 660 gain -6
sox tone16.wav -b 8 -e unsigned-integer tone8.wav
sox tone16.wav -b 32 -e floating-point tonefloat.wav
sox tone16.wav -e ms-adpcm adpcm.wav
sox -n -r 22050 -c 2 -b 16 short.wav synth 0.3 sine 1000 gain -6
oggenc -Q -q 6 -o tone.ogg tone16.wav
oggdec -Q -b 16 -o tone_ogg_ref.wav tone.ogg
lame --quiet -b 192 --add-id3v2 --id3v1-only --tt Zorvik tone16.wav tone_v1.mp3
lame --quiet -b 192 --add-id3v2 --tt Zorvik --ta Zorvik tone16.wav tone.mp3
lame --quiet --decode tone.mp3 tone_mp3_ref.wav
# FLAC, which only the system's filter graph reads here (lossless, so it
# decodes to tone16.wav's samples), and 24-bit PCM, which the graph passes
# on as it is stored.
sox tone16.wav tone.flac
sox tone16.wav -b 24 tone24.wav
# A loop whose seam shows any gap: 0.1 s of whole periods (440 Hz, 44 periods).
sox -n -r 44100 -c 2 -b 16 loop.wav synth 0.1 sine 440 gain -6
# A second sound to mix with the tone pair, and a sweep for streams (any gap
# or repeat in a sweep changes its samples).
sox -n -r 44100 -c 2 -b 16 mix3k.wav synth 0.5 sine 3000 gain -12
sox -n -r 44100 -c 2 -b 16 sweep.wav synth 4 sine 200-4000 sine 4000-200 gain -6
# A mono tone for 3D placement and a short mono burst for the reverb's tail.
sox -n -r 44100 -c 1 -b 16 mono.wav synth 1 sine 440 gain -6
sox -n -r 44100 -c 1 -b 16 burst.wav synth 0.2 sine 1000 gain -6
# A standard MIDI file: eight half-second notes of a piano, format 0.
python3 - <<'MIDI'
import struct
events = bytes([0, 0xC0, 0])
for note in range(60, 68):
    events += bytes([0, 0x90, note, 100, 0x60, 0x80, note, 0])
events += bytes([0, 0xFF, 0x2F, 0])
with open("song.mid", "wb") as f:
    f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96) + b"MTrk" + struct.pack(">I", len(events)) + events)
MIDI
# 200 seconds for the stream memory bound.
sox -n -r 22050 -c 2 -b 16 long.wav synth 200 sine 300 gain -12
# Three minutes of MP3, whose decoder's set-up takes a while, to load while
# another stream plays.
lame --quiet -b 64 long.wav long.mp3
touch stamp
