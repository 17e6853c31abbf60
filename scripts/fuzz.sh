#!/usr/bin/env bash
# Builds the fuzz targets (clang, over the instrumented host, toolkit and library) and runs them
# on seed corpora made here by ffmpeg, plus the committed AVI fixtures.
#   scripts/fuzz.sh                 every target, sharing 60 seconds
#   scripts/fuzz.sh SECONDS         every target, sharing SECONDS
#   scripts/fuzz.sh NAME [SECONDS]  one target (avi_reader, avi_save, mmio, bitmap, wave,
#                                   clipboard, movie_api, storage, graph_file, demux,
#                                   memory_load) for SECONDS
#                                   (default 60)
# What a target grows is kept in build/fuzz/corpus/NAME for the next run; inputs that fail are
# written to build/fuzz/artifacts/NAME/ and the script then exits with 1.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=(avi_reader avi_save mmio bitmap wave clipboard movie_api storage graph_file demux
    memory_load)

total=60
chosen=("${targets[@]}")
if [[ $# -ge 1 && "$1" =~ ^[0-9]+$ ]]; then
    total="$1"
elif [[ $# -ge 1 ]]; then
    if [[ ! " ${targets[*]} " =~ " $1 " ]]; then
        echo "unknown fuzz target '$1' (one of: ${targets[*]})" >&2
        exit 2
    fi
    chosen=("$1")
    total="${2:-60}"
fi

scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target $(printf '%s_fuzz ' "${chosen[@]}")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Seeds: small files of each kind the targets read, made by ffmpeg.
seeds="$work/seeds"
mkdir -p "$seeds"/{avi,wav,bmp,dib}
make() { ffmpeg -v error -nostdin -y "$@"; }
picture="testsrc=size=16x12:rate=5"
sound="sine=frequency=440:sample_rate=8000"
make -f lavfi -i "$picture" -f lavfi -i "$sound" -t 0.6 -c:v rawvideo -pix_fmt bgr24 \
    -c:a pcm_s16le "$seeds/avi/bgr24-pcm.avi"
make -f lavfi -i "$picture" -t 0.6 -c:v rawvideo -pix_fmt pal8 "$seeds/avi/pal8.avi"
make -f lavfi -i "$picture" -t 0.6 -c:v rawvideo -pix_fmt rgb555le "$seeds/avi/rgb555.avi"
# One file per video codec the codec manager decodes, so the fuzzers reach the decoders.
for codec in mjpeg mpeg4 libx264 huffyuv ffv1 utvideo cinepak msvideo1 zmbv; do
    options=()
    case "$codec" in
        libx264) options=(-pix_fmt yuv420p -bf 2 -g 3) ;;
        mpeg4) options=(-bf 2 -g 3) ;;
        msvideo1) options=(-pix_fmt rgb555le) ;;
        zmbv) options=(-pix_fmt bgr0) ;;
    esac
    make -f lavfi -i "$picture" -t 0.6 -c:v "$codec" "${options[@]}" "$seeds/avi/$codec.avi"
done
make -f lavfi -i "$sound" -t 0.3 -c:a pcm_u8 "$seeds/avi/audio-only.avi"
cp tests/data/avi/*.avi "$seeds/avi/"
for codec in pcm_u8 pcm_s16le pcm_s24le pcm_f32le adpcm_ms adpcm_ima_wav pcm_alaw pcm_mulaw libgsm_ms libmp3lame; do
    make -f lavfi -i "$sound" -t 0.1 -c:a "$codec" "$seeds/wav/$codec.wav"
done
make -f lavfi -i "$sound" -t 0.05 -ac 6 -c:a pcm_s16le "$seeds/wav/six-channels.wav"
for format in bgr24 bgra pal8 rgb555le rgb565le monob; do
    make -f lavfi -i "testsrc=size=9x6" -frames:v 1 -pix_fmt "$format" "$seeds/bmp/$format.bmp"
    tail -c +15 "$seeds/bmp/$format.bmp" >"$seeds/dib/$format.dib"  # the packed DIB inside
done

# One small file of each container the demultiplexer reads.
mkdir -p "$seeds/media"
for recipe in "mp4:-c:v libx264 -pix_fmt yuv420p -c:a aac" "mkv:-c:v mpeg4 -c:a libopus" \
    "ogg:-c:v libtheora -c:a libvorbis" "mpg:-c:v mpeg2video -c:a mp2 -f mpeg" \
    "ts:-c:v libx264 -pix_fmt yuv420p -c:a aac"; do
    # shellcheck disable=SC2086
    make -f lavfi -i "$picture" -f lavfi -i "$sound" -t 0.6 ${recipe#*:} "$seeds/media/seed.${recipe%%:*}"
done
for recipe in "mp3:libmp3lame" "flac:flac" "wav:pcm_s16le"; do
    make -f lavfi -i "$sound" -t 0.3 -c:a "${recipe#*:}" "$seeds/media/seed.${recipe%%:*}"
done

# The seed folders of one target; the clipboard's inputs begin with their format's number.
seed_folders() {
    case "$1" in
        avi_reader | avi_save | movie_api) echo "$seeds/avi" ;;
        mmio) echo "$seeds/wav $seeds/avi" ;;
        bitmap) echo "$seeds/bmp $seeds/dib" ;;
        wave) echo "$seeds/wav" ;;
        storage) echo tests/data/storage ;;
        graph_file) echo tests/data/graph ;;
        demux | memory_load) echo "$seeds/media $seeds/avi" ;;
        clipboard)
            mkdir -p "$seeds/clipboard"
            local n=0 kind file
            for kind in 0:avi 1:dib 2:wav; do
                for file in "$seeds/${kind#*:}"/*; do
                    { printf "\\x0${kind%%:*}"; cat "$file"; } >"$seeds/clipboard/$((n++))"
                done
            done
            echo "$seeds/clipboard"
            ;;
    esac
}

share=$((total / ${#chosen[@]}))
((share >= 1)) || share=1
failed=()
for name in "${chosen[@]}"; do
    corpus="build/fuzz/corpus/$name"
    artifacts="build/fuzz/artifacts/$name"
    mkdir -p "$corpus" "$artifacts"
    echo "== $name: $share s"
    # shellcheck disable=SC2046
    if ! build/fuzz/bin/${name}_fuzz -max_total_time="$share" -max_len=65536 -timeout=20 \
        -rss_limit_mb=2560 -print_final_stats=1 -artifact_prefix="$artifacts/" \
        "$corpus" $(seed_folders "$name"); then
        failed+=("$name")
    fi
done
if ((${#failed[@]})); then
    echo "fuzz targets that failed: ${failed[*]} (inputs in build/fuzz/artifacts/)" >&2
    exit 1
fi
