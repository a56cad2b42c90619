#!/usr/bin/env bash
# Text-mode speed and memory of zantrix against sed and sd doing the same replacements
# and against cat, on about 200 MB of real text gathered from this machine's own
# documents (CR LF line ends, lines of at most 200 bytes, no Ctrl-Z). Prints five
# ratios of median wall times, each with its target, and the peak memory.
#
# Usage: bench/text_bench.sh [--reps N] [--binary PATH] [--big]
#   --reps N      repetitions of each timed command, alternating (default 5)
#   --binary PATH the zantrix to time (default build/release/zantrix, built if missing)
#   --big         also measure the peak memory on a 2 GB input
# The corpus is cached in $ZANTRIX_BENCH_DIR (default ${TMPDIR:-/tmp}/zantrix-bench).
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")/.." && pwd)
reps=5
binary=""
big=0
while (($#)); do
  case $1 in
    --reps) reps=$2; shift 2 ;;
    --binary) binary=$2; shift 2 ;;
    --big) big=1; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

dir=${ZANTRIX_BENCH_DIR:-${TMPDIR:-/tmp}/zantrix-bench}
mkdir -p "$dir"
corpus=$dir/corpus.txt
small=$dir/corpus20.txt
out_z=$dir/out.zantrix
out_s=$dir/out.sed
sd=$(command -v sd || true)

# --- The program
if [[ -z $binary ]]; then
  binary=$here/build/release/zantrix
  if [[ ! -x $binary ]]; then
    (cd "$here" && cmake --workflow --preset release >/dev/null)
  fi
fi
[[ -x $binary ]] || { echo "no zantrix at $binary" >&2; exit 1; }
binary=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")

# --- The corpus: whole lines only, cut where the size is reached.
take_lines() {  # max_bytes: lines in (a CR before the LF is dropped), CR LF lines out
  awk -v max="$1" '{ sub(/\r$/, ""); n += length($0) + 2; if (n > max) exit; printf "%s\r\n", $0 }'
}
if [[ ! -s $corpus ]]; then
  echo "making the corpus in $dir ..." >&2
  base=$dir/base.txt
  {
    cat /usr/share/common-licenses/* 2>/dev/null || true
    find /usr/share/doc -name '*.gz' -type f -print0 2>/dev/null | sort -z |
      xargs -0 zcat -f 2>/dev/null || true
  } | tr -d '\r\032\000' | fold -b -w 200 >"$base"
  [[ -s $base ]] || { echo "no documents found to make a corpus of" >&2; exit 1; }
  # Repeat the documents until there is enough text.
  while (($(stat -c %s "$base") * 1 < 200000000)); do cat "$base" "$base" >"$base.2"; mv "$base.2" "$base"; done
  take_lines 200000000 <"$base" >"$corpus"
  rm -f "$base"
fi
[[ -s $small ]] || take_lines 20000000 <"$corpus" >"$small"

# --- Replacement tables: common lower-case words, each replaced by its upper case,
# so no replacement holds a later search string and no line grows.
words=$dir/words.txt
if [[ ! -s $words ]]; then
  awk -F'[^a-z]+' '{ for (i = 1; i <= NF; i++) if (length($i) >= 3) c[$i]++ }
                   END { for (w in c) print c[w], w }' "$small" |
    sort -k1,1nr -k2,2 | awk 'NR <= 512 { print $2 }' >"$words"
fi
make_config() {  # count file
  {
    printf '[ZANTRIX]\r\n[BENCH]\r\n'
    head -n "$1" "$words" | awk '{ printf "0 %s %s\r\n", $1, toupper($1) }'
    printf '[BENCH]\r\n;\r\n'
  } >"$2"
}
make_sed_script() {  # count file [flags]
  head -n "$1" "$words" | awk -v f="${3:-}" '{ printf "s/%s/%s/g%s\n", $1, toupper($1), f }' >"$2"
}
for n in 1 20 512; do
  make_config "$n" "$dir/pairs$n.cfg"
  make_sed_script "$n" "$dir/pairs$n.sed"
done
make_sed_script 1 "$dir/pairs1i.sed" I

# --- Timing
now() { date +%s.%N; }
declare -A times
# Runs every command of the group once per round, round after round, so that a
# disturbance of the machine falls on all of them alike.
time_group() {  # name=command ...
  local round job name start
  for ((round = 0; round < reps; round++)); do
    for job in "$@"; do
      name=${job%%=*}
      start=$(now)
      bash -c "${job#*=}"
      times[$name]+="$(echo "$(now) - $start" | bc) "
    done
  done
}
median() { tr ' ' '\n' <<<"${times[$1]}" | grep . | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
ratio() { echo "scale=3; $1 / $2" | bc; }

zan() {  # config input [switches]
  echo "'$binary' /q /o ${3:-} BENCH '$2' '$out_z' '$1'"
}
same_output() {  # label
  if ! cmp -s "$out_z" "$out_s"; then
    echo "FAIL: $1: zantrix and sed outputs differ" >&2
    cmp "$out_z" "$out_s" >&2 || true
    exit 1
  fi
}

echo "corpus: $(stat -c %s "$corpus") bytes, $(wc -l <"$corpus") lines; zantrix: $binary; $reps repetitions"

# Outputs first: a ratio means nothing unless both produce the same bytes.
check() {  # label config sedscript input [switches]
  bash -c "$(zan "$2" "$4" "${5:-}")"
  sed -f "$3" "$4" >"$out_s"
  same_output "$1"
}
check "1 pair" "$dir/pairs1.cfg" "$dir/pairs1.sed" "$corpus"
word=$(head -n 1 "$words")
if [[ -n $sd ]]; then
  "$sd" -s "$word" "${word^^}" <"$corpus" >"$out_s"
  same_output "1 pair, sd"
fi
check "20 pairs" "$dir/pairs20.cfg" "$dir/pairs20.sed" "$corpus"
check "1 pair /u" "$dir/pairs1.cfg" "$dir/pairs1i.sed" "$corpus" /u
# sed with 512 expressions is slow: its output is compared on the 20 MB part.
check "512 pairs" "$dir/pairs512.cfg" "$dir/pairs512.sed" "$small"
echo "outputs: byte-identical to sed in all four cases${sd:+, and to sd for 1 pair}"

time_group \
  "cat=cat '$corpus' >'$out_s'" \
  "z1=$(zan "$dir/pairs1.cfg" "$corpus")" \
  "s1=sed -f '$dir/pairs1.sed' '$corpus' >'$out_s'" \
  ${sd:+"sd=$sd -s '$word' '${word^^}' <'$corpus' >'$out_s'"} \
  "z20=$(zan "$dir/pairs20.cfg" "$corpus")" \
  "s20=sed -f '$dir/pairs20.sed' '$corpus' >'$out_s'" \
  "zu=$(zan "$dir/pairs1.cfg" "$corpus" /u)" \
  "su=sed -f '$dir/pairs1i.sed' '$corpus' >'$out_s'" \
  "z512=$(zan "$dir/pairs512.cfg" "$corpus")"

printf '\n%-28s %10s\n' "median wall time" "seconds"
for name in cat z1 s1 ${sd:+sd} z20 s20 zu su z512; do printf '%-28s %10s\n' "$name" "$(median $name)"; done

verdict() {  # label value target
  local ok=PASS
  (($(echo "$2 > $3" | bc))) && ok=MISS
  printf '%-36s %8s  (target <= %s)  %s\n' "$1" "$2" "$3" "$ok"
}
echo "cores: $(nproc)"
verdict "1 pair: zantrix / cat" "$(ratio "$(median z1)" "$(median cat)")" 1.3
if [[ -n $sd ]]; then
  verdict "1 pair: zantrix / sd -s" "$(ratio "$(median z1)" "$(median sd)")" 0.5
else
  echo "1 pair: zantrix / sd -s: sd is not installed"
fi
verdict "1 pair /u: zantrix / sed I" "$(ratio "$(median zu)" "$(median su)")" 0.25
verdict "20 pairs: zantrix / sed" "$(ratio "$(median z20)" "$(median s20)")" 0.07
verdict "512 pairs: zantrix / cat" "$(ratio "$(median z512)" "$(median cat)")" 5
echo "1 pair: zantrix / sed: $(ratio "$(median z1)" "$(median s1)")"

# --- Peak memory: it must not grow with the input.
peak_kib() {  # config input
  /usr/bin/time -f %M -o "$dir/rss" "$binary" /q /o BENCH "$2" "$out_z" "$1" && cat "$dir/rss"
}
echo
limit_kib=4096
report_peak() {  # label kib
  local ok=PASS
  (($2 > limit_kib)) && ok=MISS
  printf 'peak RSS %-26s %6s KiB  (target <= %s KiB)  %s\n' "$1" "$2" "$limit_kib" "$ok"
}
report_peak "20 MB, 512 pairs" "$(peak_kib "$dir/pairs512.cfg" "$small")"
report_peak "200 MB, 512 pairs" "$(peak_kib "$dir/pairs512.cfg" "$corpus")"
if ((big)); then
  huge=$dir/corpus2g.txt
  if [[ ! -s $huge ]]; then
    for _ in 1 2 3 4 5 6 7 8 9 10; do cat "$corpus"; done >"$huge"
  fi
  report_peak "2 GB, 512 pairs" "$(peak_kib "$dir/pairs512.cfg" "$huge")"
fi
rm -f "$out_z" "$out_s" "$dir/rss"
