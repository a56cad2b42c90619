#!/usr/bin/env bash
# Binary-mode speed and memory: zantrix /b against cat, as a matrix of the kinds of
# table that users write, each at each vector level asked for.
#
#   bench/binary_bench.sh [--quick] [--simd LEVEL] [zantrix-binary]
#
#   --simd LEVEL  off, avx2, avx512, or all (every level this processor has, read
#                 from /proc/cpuinfo); sets ZANTRIX_SIMD for zantrix, once a level.
#                 Without it zantrix runs as it would by itself (level "auto").
#   --quick       32 MB inputs and 3 repetitions, for development.
#
# Environment: BENCH_DIR (cache and scratch, default $TMPDIR/zantrix-binary-bench),
# BENCH_MB (input size, default 200), BENCH_REPS (repetitions, default 5),
# BENCH_KINDS (the kinds to run, separated by spaces, default all of them).
#
# The kinds, every table made here deterministically:
#   1, 20, 512  1, 20 and 512 entries of 1 to 8 bytes drawn from the binary input,
#               replacements of 0 to 8 bytes: a match every few bytes;
#   cp          the shipped CWI-2 to UTF-8 table (examples/CWI2.CFG, 128 one-byte
#               entries) on text with accented letters in CWI-2;
#   cp_r        the same table with /r (2- and 3-byte entries that share their first
#               byte) on that text converted to UTF-8;
#   utf16       32 UTF-16 strings (a letter, a zero byte, ...) of 4 to 12 characters,
#               words of the binary input;
#   zz64        64 entries of 3 to 8 bytes that begin with two zero bytes;
#   long64      64 entries of 9 to 32 bytes, some sharing their start;
#   longrep20   20 entries of 3 to 8 bytes whose replacements are 17 to 64 bytes;
#   cut512      512 entries of 1 to 12 bytes cut from the input.
# The binary kinds run on the machine's own binaries and libraries.
#
# Each job's ratio is against its copy floor: cat of a file as large as the job's
# expected output (the oracle's output itself), into a file, measured in the same
# alternating rounds. x_cat is against cat of the binary input. Beside each figure
# stands what writing the output alone costs: a file of the expected output's size
# written from /dev/zero in the 128 KiB blocks a regular output file gets, against
# the same cat of the binary input (write_x). cat copies inside the kernel, and dense
# tables' outputs are much larger than the input, so write_x is the part of x_cat
# that no matcher can take away.
#
# Before any figure is printed, every output at every level is checked byte for byte
# against a Python `re` alternation of the escaped entries in table order, which
# finds the leftmost position and there takes the first alternative that matches:
# the binary rule exactly, since the replacement bytes are never looked at again. A
# mismatch stops the bench. The oracle's outputs are kept in BENCH_DIR, keyed by the
# input and the table.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")/.." && pwd)
mb=${BENCH_MB:-200}
reps=${BENCH_REPS:-5}
simd=
while (($#)); do
  case $1 in
    --quick) mb=${BENCH_MB:-32}; reps=${BENCH_REPS:-3}; shift ;;
    --simd) simd=${2:?--simd takes off, avx2, avx512 or all}; shift 2 ;;
    --simd=*) simd=${1#--simd=}; shift ;;
    -*) echo "binary_bench: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
zantrix=${1:-$here/build/release/zantrix}
if [[ ! -x $zantrix ]]; then
  (cd "$here" && cmake --workflow --preset release >/dev/null)
fi

# The vector levels this processor can run, from its flags (both spellings of the
# VBMI2 flag that kernels have used).
cpu_levels() {
  local flags
  flags=" $(grep -m1 '^flags' /proc/cpuinfo | cut -d: -f2) "
  has() { local f; for f; do [[ $flags == *" $f "* ]] && return 0; done; return 1; }
  echo off
  if has avx2 && has bmi1 && has bmi2 && has popcnt && has abm lzcnt; then
    echo avx2
    if has avx512f && has avx512bw && has avx512vl && has avx512vbmi &&
       has avx512vbmi2 avx512_vbmi2 && has gfni; then
      echo avx512
    fi
  fi
}
case $simd in
  "") levels=(auto) ;;
  all) mapfile -t levels < <(cpu_levels) ;;
  off|avx2|avx512)
    # Not a pipe: grep -q stops at the first match, and with pipefail the levels
    # still being written would fail the test.
    grep -qx "$simd" <(cpu_levels) ||
      { echo "binary_bench: this processor has no $simd level" >&2; exit 2; }
    levels=("$simd") ;;
  *) echo "binary_bench: --simd takes off, avx2, avx512 or all" >&2; exit 2 ;;
esac

dir=${BENCH_DIR:-${TMPDIR:-/tmp}/zantrix-binary-bench}
mkdir -p "$dir"
input=$dir/input-$mb.bin
text=$dir/text-$mb.cwi2
text8=$dir/text-$mb.utf8

# The binary input: regular files under /usr/lib and /usr/bin, concatenated; made once.
if [[ ! -s $input || $(stat -c %s "$input") -ne $((mb * 1024 * 1024)) ]]; then
  echo "making $input" >&2
  find /usr/lib /usr/bin -type f -size +0 2>/dev/null | sort |
    while IFS= read -r f; do cat -- "$f" 2>/dev/null || true; done |
    head -c $((mb * 1024 * 1024)) >"$input.tmp" || true
  mv "$input.tmp" "$input"
fi

# The text input: CR LF lines of words in CWI-2, about one letter in nine accented
# (the Hungarian accented letters, and now and then any other byte over 7F), made
# once from a fixed seed; and the same text in UTF-8 for the reversed code page.
if [[ ! -s $text || $(stat -c %s "$text") -ne $((mb * 1024 * 1024)) ]]; then
  echo "making $text" >&2
  python3 - "$text.tmp" $((mb * 1024 * 1024)) <<'EOF'
import random, sys
target, size = sys.argv[1], int(sys.argv[2])
rng = random.Random(23)
plain = b"abcdefghijklmnoprstuvyzeeaaiott"
# CWI-2 bytes of the Hungarian accented letters, small and capital.
accented = bytes.fromhex("a082a1a29493a3819696a08f908d95999a97a798")
other = bytes(range(0x80, 0x100))
def word():
    w = bytearray()
    for _ in range(1 + rng.randrange(10)):
        x = rng.random()
        w.append(rng.choice(accented) if x < 0.1 else rng.choice(other) if x < 0.11
                 else rng.choice(plain))
    return bytes(w)
words = [word() for _ in range(20000)]
lines = []
for _ in range(40000):
    line, n = [], 0
    while n < 60:
        w = rng.choice(words); line.append(w); n += len(w) + 1
    lines.append(b" ".join(line) + b".\r\n")
with open(target, "wb") as f:
    written = 0
    while written < size:
        chunk = b"".join(rng.choices(lines, k=20000))[: size - written]
        f.write(chunk); written += len(chunk)
EOF
  mv "$text.tmp" "$text"
  rm -f "$text8"
fi
if [[ ! -s $text8 ]]; then
  iconv -f CWI-2 -t UTF-8 "$text" >"$text8.tmp"
  mv "$text8.tmp" "$text8"
fi

# Writes a table: its configuration file (every byte hex-escaped, section BENCH) and
# its entries as Python literals, in table order.
#   make_table NAME KIND COUNT SEED
make_table() {
  python3 - "$input" "$2" "$3" "$4" "$dir/table.$1.cfg" "$dir/table.$1.py" <<'EOF'
import os, random, re, sys
path, kind, count, seed, cfg, py = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], sys.argv[6]
rng = random.Random(seed)
size = os.path.getsize(path)
data = open(path, "rb").read()
search, replace, places = [], [], []
rand_bytes = lambda n: bytes(rng.randrange(256) for _ in range(n))

def cut(lo, hi, share=0.25):
    """A string of lo..hi bytes at a random place, or (share of the time) at an
    earlier entry's place with another length, so that entries share their start.
    (Places end 16 bytes before the end for the 1-8-byte tables, as they always
    have, so that their tables stay the same.)"""
    if places and rng.random() < share:
        place = rng.choice(places)
    else:
        place = rng.randrange(size - (16 if hi <= 8 else 64))
    places.append(place)
    return data[place:place + lo + rng.randrange(hi - lo + 1)]

if kind == "dense":        # 1 to 8 bytes, replacements 0 to 8
    while len(search) < count:
        search.append(cut(1, 8)); replace.append(rand_bytes(rng.randrange(9)))
elif kind == "cut12":      # 1 to 12 bytes, replacements 0 to 8
    while len(search) < count:
        search.append(cut(1, 12)); replace.append(rand_bytes(rng.randrange(9)))
elif kind == "long":       # 9 to 32 bytes, replacements 0 to 8
    while len(search) < count:
        search.append(cut(9, 32)); replace.append(rand_bytes(rng.randrange(9)))
elif kind == "longrep":    # 3 to 8 bytes, replacements 17 to 64
    while len(search) < count:
        search.append(cut(3, 8)); replace.append(rand_bytes(17 + rng.randrange(48)))
elif kind == "zeros":      # two zero bytes, then 1 to 6 bytes of the input after them
    starts = [m.start() for m in re.finditer(rb"\0\0(?=[^\0])", data[: 1 << 24])]
    while len(search) < count:
        p = rng.choice(starts)
        search.append(data[p:p + 3 + rng.randrange(6)]); replace.append(rand_bytes(rng.randrange(9)))
elif kind == "utf16":      # words of the input as UTF-16LE, replacements likewise
    words = sorted(set(re.findall(rb"[A-Za-z]{4,12}", data[: 1 << 24])))
    while len(search) < count:
        w = rng.choice(words)
        search.append(w.decode().encode("utf-16-le"))
        replace.append(rng.choice(words).decode().upper().encode("utf-16-le"))
else:
    sys.exit("unknown kind " + kind)
esc = lambda b: "".join("~%02X" % c for c in b)
with open(cfg, "wb") as c:
    c.write(b"[ZANTRIX]\r\n[BENCH]\r\n")
    for s, r in zip(search, replace):
        c.write(("0 %s %s\r\n" % (esc(s), esc(r) if r else "~")).encode())
    c.write(b"[BENCH]\r\n;\r\n")
with open(py, "w") as p:
    p.write(repr(list(zip(search, replace))) + "\n")
EOF
}

# The shipped code page as Python literals, forward or reversed (/r swaps each
# entry's two sides and keeps the order).
code_page_table() {
  python3 - "$here/examples/CWI2.CFG" CWI2UTF8 "$1" "$dir/table.$2.py" <<'EOF'
import re, sys
cfg, title, reverse, py = sys.argv[1], sys.argv[2], sys.argv[3] == "r", sys.argv[4]
lines = open(cfg, "rb").read().decode("latin-1").split("\r\n")
start = lines.index("[%s]" % title) + 1
end = lines.index("[%s]" % title, start)
def unescape(field):
    if not re.fullmatch(r"(~[0-9A-F]{2})+", field):
        sys.exit("code page entry not in hex: %r" % field)
    return bytes.fromhex(field.replace("~", ""))
pairs = []
for line in lines[start:end]:
    if line.startswith(";") or not line:
        continue
    _, s, r = line.split(" ")
    pairs.append((unescape(r), unescape(s)) if reverse else (unescape(s), unescape(r)))
open(py, "w").write(repr(pairs) + "\n")
EOF
}

# name: input file, zantrix switches, title, configuration
declare -A job_input job_flags job_title job_cfg
binary_job() {  # name kind count seed
  make_table "$1" "$2" "$3" "$4"
  job_input[$1]=$input job_flags[$1]="" job_title[$1]=BENCH job_cfg[$1]=$dir/table.$1.cfg
}
all_kinds=(1 20 512 cp cp_r utf16 zz64 long64 longrep20 cut512)
read -r -a kinds <<<"${BENCH_KINDS:-${all_kinds[*]}}"
for k in "${kinds[@]}"; do
  case $k in
    1|20|512) binary_job "$k" dense "$k" "$k" ;;
    cp) code_page_table f cp
        job_input[cp]=$text job_flags[cp]="" job_title[cp]=CWI2UTF8 job_cfg[cp]=$here/examples/CWI2.CFG ;;
    cp_r) code_page_table r cp_r
        job_input[cp_r]=$text8 job_flags[cp_r]=/r job_title[cp_r]=CWI2UTF8 job_cfg[cp_r]=$here/examples/CWI2.CFG ;;
    utf16) binary_job utf16 utf16 32 16 ;;
    zz64) binary_job zz64 zeros 64 64 ;;
    long64) binary_job long64 long 64 6432 ;;
    longrep20) binary_job longrep20 longrep 20 2064 ;;
    cut512) binary_job cut512 cut12 512 512 ;;
    *) echo "binary_bench: unknown kind $k (kinds: ${all_kinds[*]})" >&2; exit 2 ;;
  esac
done

# The oracle's output for one job, made once for its input and table.
oracle() {
  local n=$1 in=${job_input[$1]} key
  key=$(cat "$dir/table.$n.py" <(echo "$in") <(stat -c '%s %Y' "$in") | md5sum | cut -d' ' -f1)
  if [[ ! -s $dir/oracle.$n.$key ]]; then
    echo "making the oracle's output for $n" >&2
    rm -f "$dir"/oracle."$n".*
    python3 - "$in" "$dir/table.$n.py" "$dir/oracle.$n.tmp" <<'EOF'
import ast, re, sys
source, table, target = sys.argv[1:]
pairs = ast.literal_eval(open(table).read())
first = {}
for s, r in pairs:
    first.setdefault(s, r)  # a later duplicate never wins
pattern = re.compile(b"|".join(re.escape(s) for s, _ in pairs))
data = open(source, "rb").read()
open(target, "wb").write(pattern.sub(lambda m: first[m.group(0)], data))
EOF
    mv "$dir/oracle.$n.tmp" "$dir/oracle.$n.$key"
  fi
  echo "$dir/oracle.$n.$key"
}

# Runs a command with its standard output into a file; appends "microseconds
# peak_KiB" to the results of the given name.
timed() {
  local name=$1 out=$2; shift 2
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f %M -o "$dir/rss" "$@" >"$out"
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000 )) $(cat "$dir/rss")" >>"$dir/results.$name"
}

run_zantrix() {  # level job
  local flags=(/b /q /o)
  [[ -n ${job_flags[$2]} ]] && flags+=("${job_flags[$2]}")
  # Into a new file, as cat's copies go: cutting the output of the level before
  # would cost the kernel as much as a large part of the copy.
  rm -f "$dir/out.z"
  if [[ $1 == auto ]]; then
    timed "z.$2.$1" /dev/null "$zantrix" "${flags[@]}" "${job_title[$2]}" \
      "${job_input[$2]}" "$dir/out.z" "${job_cfg[$2]}"
  else
    timed "z.$2.$1" /dev/null env ZANTRIX_SIMD="$1" "$zantrix" "${flags[@]}" \
      "${job_title[$2]}" "${job_input[$2]}" "$dir/out.z" "${job_cfg[$2]}"
  fi
}

declare -A expected expected_bytes
rm -f "$dir"/results.*
for ((r = 0; r <= reps; r++)); do  # round 0 warms the cache and checks the outputs
  rm -f "$dir"/out.*
  timed cat "$dir/out.cat" cat "$input"
  for n in "${kinds[@]}"; do
    if ((r == 0)); then
      expected[$n]=$(oracle "$n")
      expected_bytes[$n]=$(stat -c %s "${expected[$n]}")
    fi
    rm -f "$dir/out.floor" "$dir/out.write"
    timed "floor.$n" "$dir/out.floor" cat "${expected[$n]}"
    for level in "${levels[@]}"; do
      run_zantrix "$level" "$n"
      if ((r == 0)); then
        cmp "$dir/out.z" "${expected[$n]}" ||
          { echo "$n at level $level: zantrix and the oracle differ" >&2; exit 1; }
      fi
    done
    timed "write.$n" /dev/null dd if=/dev/zero of="$dir/out.write" bs=128k \
      count=$(( (expected_bytes[$n] + 131071) / 131072 )) status=none
  done
  if ((r == 0)); then rm -f "$dir"/results.*; fi
done
rm -f "$dir"/out.*

median() { cut -d' ' -f"$2" "$dir/results.$1" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
max() { cut -d' ' -f"$2" "$dir/results.$1" | sort -n | tail -1; }

cat_us=$(median cat 1)
printf 'input %s MiB, %s repetitions, median wall times, %s cores; outputs identical to the oracle\n' \
  "$mb" "$reps" "$(nproc)"
printf 'x_floor: against cat of a file of the output'"'"'s size; x_cat and write_x: against cat of the binary input\n'
printf '%-10s %-6s %8s %8s %8s %10s %8s %9s\n' table level seconds x_floor x_cat peak_KiB out_MiB write_x
awk -v c="$cat_us" -v m="$(max cat 2)" \
    'BEGIN { printf "%-10s %-6s %8.3f %8s %8s %10s %8s %9s\n", "cat", "-", c / 1e6, "-", "-", m, "-", "-" }'
for n in "${kinds[@]}"; do
  for level in "${levels[@]}"; do
    awk -v n="$n" -v l="$level" -v z="$(median "z.$n.$level" 1)" -v c="$cat_us" \
        -v f="$(median "floor.$n" 1)" -v m="$(max "z.$n.$level" 2)" \
        -v o="${expected_bytes[$n]}" -v d="$(median "write.$n" 1)" \
        'BEGIN { printf "%-10s %-6s %8.3f %8.2f %8.2f %10s %8.0f %9.2f\n",
                 n, l, z / 1e6, z / f, z / c, m, o / 1048576, d / c }'
  done
done
