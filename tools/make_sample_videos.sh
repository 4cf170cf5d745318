#!/bin/sh
# Makes the short sample videos that the demo sites serve as Interface 1 episodes: three MP4 clips
# and one HLS playlist with its segments (for the backup-player path), and the same stream with an ad
# of our own spliced in before and after it (for the cut of inserted ads). Everything is synthesised
# here from formulas and tones. Needs ffmpeg with libx264 (Debian: apt-get install ffmpeg).
# Usage: tools/make_sample_videos.sh [output folder]   (default: tools/demo-sites/media)
set -eu
out=${1:-"$(dirname "$0")/demo-sites/media"}
mkdir -p "$out/video/hls" "$out/video/hls-ads"

size=320x180
rate=15
common="-c:v libx264 -preset veryslow -crf 32 -pix_fmt yuv420p -c:a aac -b:a 48k -ac 1 -ar 22050"

clip() { # name seconds video-graph tone-frequency
    ffmpeg -hide_banner -loglevel error -y \
        -f lavfi -i "$3" -f lavfi -i "sine=frequency=$4:sample_rate=22050:duration=$2" \
        -t "$2" $common -movflags +faststart -map_metadata -1 -fflags +bitexact "$out/video/$1.mp4"
}

clip sample-1 4 "nullsrc=s=$size:r=$rate,geq=r='128+100*sin(X/23+T*3)':g='82+60*sin(Y/17+T*2)':b='70+60*sin((X+Y)/31+T)'" 440
clip sample-2 4 "life=s=$size:r=$rate:mold=8:ratio=0.12:seed=7:life_color=#ff5246:death_color=#292931:mold_color=#44444f" 523
clip sample-3 4 "cellauto=s=$size:r=$rate:rule=30:seed=3,colorchannelmixer=rr=0.73:gg=0.73:bb=0.73" 659

# HLS: six seconds cut into two-second segments.
rm -f "$out/video/hls/"*
ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i "nullsrc=s=$size:r=$rate,geq=r='60+60*sin(Y/19-T*4)':g='128+100*sin(X/29+T*2)':b='150+90*sin((X-Y)/37)'" \
    -f lavfi -i "sine=frequency=330:sample_rate=22050:duration=6" \
    -t 6 $common -g $((rate * 2)) -keyint_min $((rate * 2)) -sc_threshold 0 -map_metadata -1 -fflags +bitexact \
    -f hls -hls_time 2 -hls_list_size 0 -hls_playlist_type vod -hls_segment_filename "$out/video/hls/seg%d.ts" \
    "$out/video/hls/index.m3u8"

# The ad: two seconds of loud stripes and a high tone, its own encode (hence the discontinuities).
rm -f "$out/video/hls-ads/"*
ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i "nullsrc=s=$size:r=$rate,geq=r='255*gt(sin(X/9+T*12),0)':g='200*gt(sin(Y/7-T*9),0)':b='40'" \
    -f lavfi -i "sine=frequency=880:sample_rate=22050:duration=2" \
    -t 2 $common -g $((rate * 2)) -keyint_min $((rate * 2)) -sc_threshold 0 -map_metadata -1 -fflags +bitexact \
    -f mpegts "$out/video/hls-ads/ad0.ts"
{
    printf '#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n'
    printf '#EXTINF:2.000000,\nad0.ts\n#EXT-X-DISCONTINUITY\n'
    for n in 0 1 2; do printf '#EXTINF:2.000000,\n../hls/seg%d.ts\n' "$n"; done
    printf '#EXT-X-DISCONTINUITY\n#EXTINF:2.000000,\nad0.ts\n#EXT-X-ENDLIST\n'
} >"$out/video/hls-ads/index.m3u8"

ls -l "$out/video" "$out/video/hls" "$out/video/hls-ads"
