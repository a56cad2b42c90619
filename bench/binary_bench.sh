#!/usr/bin/env bash
# Binary-mode speed and memory: zantrix /b against cat, on about 200 MB of the
# machine's own binaries and libraries, with tables of 1, 20 and 512 entries of 1 to
# 8 bytes drawn from that input, so that a match stands every few bytes.
#
#   bench/binary_bench.sh [zantrix-binary]
#
# Environment: BENCH_DIR (cache and scratch, default $TMPDIR/zantrix-binary-bench),
# BENCH_MB (input size, default 200), BENCH_REPS (repetitions, default 5).
#
# Beside each table's figure stands what writing its output alone costs: a file of
# the expected output's size written from /dev/zero in the 128 KiB blocks that a
# regular output file gets, against the same cat. cat copies inside the kernel, and
# the dense tables' outputs are much larger than the input, so that column is the
# part of the ratio that no matcher can take away.
#
# Before any figure is printed, every output is checked byte for byte against a
# Python `re` alternation of the escaped entries in table order, which finds the
# leftmost position and there takes the first alternative that matches: the binary
# rule exactly, since the replacement bytes are never looked at again. The oracle's
# outputs are kept in BENCH_DIR, keyed by the input and the table.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")/.." && pwd)
zantrix=${1:-$here/build/release/zantrix}
if [[ ! -x $zantrix ]]; then
  (cd "$here" && cmake --workflow --preset release >/dev/null)
fi
dir=${BENCH_DIR:-${TMPDIR:-/tmp}/zantrix-binary-bench}
mb=${BENCH_MB:-200}
reps=${BENCH_REPS:-5}
mkdir -p "$dir"
input=$dir/input-$mb.bin

# The input: regular files under /usr/lib and /usr/bin, concatenated; made once.
if [[ ! -s $input || $(stat -c %s "$input") -ne $((mb * 1024 * 1024)) ]]; then
  echo "making $input" >&2
  find /usr/lib /usr/bin -type f -size +0 2>/dev/null | sort |
    while IFS= read -r f; do cat -- "$f" 2>/dev/null || true; done |
    head -c $((mb * 1024 * 1024)) >"$input.tmp" || true
  mv "$input.tmp" "$input"
fi

# Tables drawn from the input so that they match: strings of 1 to 8 bytes taken at
# random places; about one in four is another entry's place with a different length,
# so that entries share prefixes. Replacements are 0 to 8 random bytes. Writes the
# configuration file with every byte hex-escaped, and the table as Python literals.
make_table() {
  python3 - "$input" "$1" "$2" "$dir/table$1.cfg" "$dir/table$1.py" <<'EOF'
import os, random, sys
path, count, seed, cfg, py = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
rng = random.Random(seed)
size = os.path.getsize(path)
search, replace, places = [], [], []
with open(path, "rb") as f:
    while len(search) < count:
        if places and rng.random() < 0.25:
            place = rng.choice(places)
        else:
            place = rng.randrange(size - 16)
        length = 1 + rng.randrange(8)
        f.seek(place)
        s = f.read(length)
        places.append(place)
        search.append(s)
        replace.append(bytes(rng.randrange(256) for _ in range(rng.randrange(9))))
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

# The oracle's output for one table, made once for this input and table.
oracle() {
  local n=$1 key
  key=$(cat "$dir/table$n.py" <(stat -c '%s %Y' "$input") | md5sum | cut -d' ' -f1)
  if [[ ! -s $dir/oracle.$n.$key ]]; then
    echo "making the oracle's output for $n entries" >&2
    rm -f "$dir"/oracle."$n".*
    python3 - "$input" "$dir/table$n.py" "$dir/oracle.$n.tmp" <<'EOF'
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

tables=(1 20 512)
declare -A expected expected_bytes
for n in "${tables[@]}"; do make_table "$n" "$n"; done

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

for ((r = 0; r <= reps; r++)); do  # round 0 warms the cache and checks the outputs
  rm -f "$dir"/out.*
  timed cat "$dir/out.cat" cat "$input"
  for n in "${tables[@]}"; do
    timed "z$n" /dev/null "$zantrix" /b /q /o BENCH "$input" "$dir/out.z$n" "$dir/table$n.cfg"
    if ((r == 0)); then
      expected[$n]=$(oracle "$n")
      expected_bytes[$n]=$(stat -c %s "${expected[$n]}")
      cmp "$dir/out.z$n" "${expected[$n]}" ||
        { echo "table $n: zantrix and the oracle differ" >&2; exit 1; }
    fi
    timed "write$n" /dev/null dd if=/dev/zero of="$dir/out.write$n" bs=128k \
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
printf '%-7s %10s %8s %10s %8s %9s\n' table seconds x_cat peak_KiB out_MiB write_x
awk -v c="$cat_us" -v m="$(max cat 2)" \
    'BEGIN { printf "%-7s %10.3f %8s %10s %8s %9s\n", "cat", c / 1e6, "-", m, "-", "-" }'
for n in "${tables[@]}"; do
  awk -v n="$n" -v z="$(median "z$n" 1)" -v c="$cat_us" -v m="$(max "z$n" 2)" \
      -v o="${expected_bytes[$n]}" -v d="$(median "write$n" 1)" \
      'BEGIN { printf "%-7s %10.3f %8.2f %10s %8.0f %9.2f\n", n, z / 1e6, z / c, m, o / 1048576, d / c }'
done
