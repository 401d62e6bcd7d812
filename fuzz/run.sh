#!/usr/bin/env bash
# fuzz/run.sh: builds the fuzz targets with clang and runs each for a fixed
# time on its seed corpus. A crash, hang, leak or broken promise stops the
# target with a non-zero status and leaves the input in the artifacts folder.
#
#   bash fuzz/run.sh                   # every target for 60 s (the smoke run)
#   bash fuzz/run.sh 3600 module       # one target for an hour
#   FUZZ_WORKERS=2 bash fuzz/run.sh 3600 module   # two processes at once
#
# Environment: VELKOR_FUZZ_BUILD (default build/fuzz), VELKOR_SAMPLES (extra
# NITF seeds, default ../shared/samples when present), VELKOR_TOOL (a velkor
# tool that locates the samples' bi-level blocks, default build/dev/cli/velkor),
# FUZZ_WORKERS (1).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(module nitf cli jpeg bilevel j2k)
build="${VELKOR_FUZZ_BUILD:-$root/build/fuzz}"
workers="${FUZZ_WORKERS:-1}"
samples="${VELKOR_SAMPLES:-$root/../shared/samples}"
tool="${VELKOR_TOOL:-$root/build/dev/cli/velkor}"  # for the bi-level seeds (the fuzz build has no tool)

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DVELKOR_FUZZ=ON -DVELKOR_TESTS=OFF \
  -DVELKOR_PYTHON=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo > "$build.configure.log"
ninja -C "$build" $(printf 'velkor_%s_fuzzer ' "${targets[@]}")

status=0
for target in "${targets[@]}"; do
  work="$build/run-$target"
  mkdir -p "$work/corpus" "$work/artifacts"
  seeds=("$root/fuzz/corpus/$target")
  if [ "$target" = jpeg ] && [ -d "$samples" ]; then
    # Seeds: each JPEG stream of the samples' C3/M3 images, cut out at its SOI and EOI markers.
    mkdir -p "$work/seeds"
    /usr/bin/python3 - "$samples" "$work/seeds" <<'PY'
import glob, os, sys
for path in sorted(glob.glob(os.path.join(sys.argv[1], "*"))):
    data = open(path, "rb").read()
    if b"C3" not in data[:4096] and b"M3" not in data[:4096]:
        continue
    at, n = data.find(b"\xff\xd8\xff"), 0
    while at >= 0 and n < 16:
        end = data.find(b"\xff\xd9", at)
        if end < 0:
            break
        with open(os.path.join(sys.argv[2], f"{os.path.basename(path)}-{n}.jpg"), "wb") as out:
            out.write(b"\x00" + data[at:end + 2])
        at, n = data.find(b"\xff\xd8\xff", end), n + 1
PY
    seeds+=("$work/seeds")
  fi
  if [ "$target" = bilevel ] && [ -d "$samples" ] && [ -x "$tool" ]; then
    # Seeds: the first block of each C1/M1 image of the samples, where the tool's info places it, headed by the
    # fuzzer's four bytes (coding from COMRAT, block width and height).
    mkdir -p "$work/seeds"
    /usr/bin/python3 - "$samples" "$work/seeds" "$tool" <<'PY'
import glob, json, os, subprocess, sys
velkor = sys.argv[3]
for path in sorted(glob.glob(os.path.join(sys.argv[1], "*"))):
    data = open(path, "rb").read()
    if b"C1" not in data[:1 << 20] and b"M1" not in data[:1 << 20]:
        continue
    try:
        described = json.loads(subprocess.run([velkor, "info", "--json", path], capture_output=True).stdout)
    except (OSError, ValueError):
        continue
    for image in described.get("images", []):
        c = image.get("compression") or {}
        if c.get("ic") not in ("C1", "M1") or not c.get("blocks") or not c["blocks"][0]:
            continue
        offset, length = c["blocks"][0]
        w, h = image["block_width"] - 1, image["block_height"] - 1
        head = bytes([c["comrat"].startswith("2D"), w & 255, (w >> 8) & 7, min(h, 255)])
        with open(os.path.join(sys.argv[2], f"{os.path.basename(path)}-{image['number']}.t4"), "wb") as out:
            out.write(head + data[offset:offset + length])
PY
    seeds+=("$work/seeds")
  fi
  if [ "$target" = j2k ] && [ -d "$samples" ]; then
    # Seeds: the codestream of each C8 sample, from its SOC to its last EOC (tile 0, no reduce).
    mkdir -p "$work/seeds"
    /usr/bin/python3 - "$samples" "$work/seeds" <<'PY'
import glob, os, sys
for path in sorted(glob.glob(os.path.join(sys.argv[1], "*"))):
    data = open(path, "rb").read()
    at, end = data.find(b"\xff\x4f\xff\x51"), data.rfind(b"\xff\xd9")
    if b"C8" not in data[:4096] or at < 0 or end < at:
        continue
    with open(os.path.join(sys.argv[2], os.path.basename(path) + ".j2k"), "wb") as out:
        out.write(b"\x00" + data[at:end + 2])
PY
    seeds+=("$work/seeds")
  fi
  if [ "$target" = nitf ]; then
    seeds+=("$root/examples")
    [ -d "$samples" ] && seeds+=("$samples")
  fi
  echo "fuzz: $target for ${seconds} s with $workers worker(s)"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$work/artifacts/")
  if [ "$workers" -gt 1 ]; then
    # Each job writes fuzz-N.log in the current folder.
    (cd "$work" && "$build/fuzz/velkor_${target}_fuzzer" -jobs="$workers" -workers="$workers" "${args[@]}" \
       "$work/corpus" "${seeds[@]}") || status=1
  else
    "$build/fuzz/velkor_${target}_fuzzer" "${args[@]}" "$work/corpus" "${seeds[@]}" \
      > "$work/fuzz.log" 2>&1 || status=1
    grep -E '^(stat::number_of_executed_units|Done|SUMMARY|==[0-9]+==ERROR)' "$work/fuzz.log" || true
  fi
  if compgen -G "$work/artifacts/*" > /dev/null; then
    echo "fuzz: $target left findings in $work/artifacts" >&2
    status=1
  fi
done
exit $status
