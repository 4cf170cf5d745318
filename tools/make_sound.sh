#!/usr/bin/env bash
# Synthesises the welcome page's greeting chime: three soft bell tones rising in a major chord, a
# little room around them, faded in and out and normalised below full scale so that no decoder clips.
# Needs sox and lame (apt-get install sox lame); the program itself needs neither.
#
#     bash tools/make_sound.sh [output.mp3]      (default: resource/sounds/hello.mp3)
#
# Deterministic: sox runs in repeatable mode and lame gets fixed settings.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/resource/sounds/hello.mp3}"
mkdir -p "$(dirname "$out")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

rate=44100
# One bell tone: the fundamental with a quiet octave and twelfth, dying away quickly.
tone() { # name frequency start-delay
  sox -R -r $rate -c 3 -n "$work/raw_$1.wav" synth 0.55 sine "$2" sine "$(awk "BEGIN{print $2*2}")" \
    sine "$(awk "BEGIN{print $2*3}")" remix 1v0.70,2v0.22,3v0.08 fade q 0.01 0.55 0.5
  sox -R "$work/raw_$1.wav" "$work/$1.wav" pad "$3" 0
}
tone a 783.99 0      # G5
tone b 987.77 0.10   # B5
tone c 1174.66 0.20  # D6

sox -R -m "$work/a.wav" "$work/b.wav" "$work/c.wav" "$work/mix.wav"
sox -R -V1 "$work/mix.wav" "$work/chime.wav" pad 0 0.1 reverb 25 50 40 trim 0 0.85 fade q 0.008 0.85 0.25 gain -n -3
lame --quiet -m m -b 128 --noreplaygain "$work/chime.wav" "$out"
echo "$out"
