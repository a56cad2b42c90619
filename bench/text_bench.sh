#!/usr/bin/env bash
# Text-mode speed and memory of zantrix against sed and sd doing the same replacements
# and against cat, on about 200 MB of real text gathered from this machine's own
# documents (CR LF line ends, lines of at most 200 bytes, no Ctrl-Z). Prints five
# ratios of median wall times, each with its target, then a matrix of the kinds of
# table users write (one-letter entries, two-letter words, growing punctuation,
# phrases, /u, every word length, prefix families), each against the copy floor at
# each vector level, and the peak memory.
#
# Usage: bench/text_bench.sh [--reps N] [--binary PATH] [--big] [--simd LEVEL]
#                            [--quick] [--matrix-only]
#   --reps N       repetitions of each timed command, alternating (default 5, 3 with --quick)
#   --binary PATH  the zantrix to time (default build/release/zantrix, built if missing)
#   --big          also measure the peak memory on a 2 GB input
#   --simd LEVEL   the vector level zantrix is told through ZANTRIX_SIMD for the matrix:
#                  off, avx2, avx512, or all (default: every level this processor has)
#   --quick        time on the 20 MB part of the corpus instead of all 200 MB
#   --matrix-only  leave out the five targets and the peak memory
# The corpus is cached in $ZANTRIX_BENCH_DIR (default ${TMPDIR:-/tmp}/zantrix-bench).
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")/.." && pwd)
reps=5
binary=""
reps_given=0
big=0
simd=all
quick=0
matrix_only=0
while (($#)); do
  case $1 in
    --reps) reps=$2; reps_given=1; shift 2 ;;
    --binary) binary=$2; shift 2 ;;
    --big) big=1; shift ;;
    --simd) simd=$2; shift 2 ;;
    --quick) quick=1; shift ;;
    --matrix-only) matrix_only=1; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
((quick && !reps_given)) && reps=3

# --- Vector levels: what this processor has, from the flags the kernel lists.
cpu_flags=" $(grep -m1 '^flags' /proc/cpuinfo 2>/dev/null | cut -d: -f2) "
has_flags() {  # flag ... (a flag written a|b is either spelling)
  local f alt found
  for f in "$@"; do
    found=0
    for alt in ${f//|/ }; do [[ $cpu_flags == *" $alt "* ]] && found=1; done
    ((found)) || return 1
  done
}
levels=(off)
has_flags avx2 bmi1 bmi2 popcnt 'abm|lzcnt' && levels+=(avx2)
has_flags avx512f avx512bw avx512vl avx512vbmi 'avx512vbmi2|avx512_vbmi2' gfni && levels+=(avx512)
case $simd in
  all) ;;
  off|avx2|avx512)
    [[ " ${levels[*]} " == *" $simd "* ]] || { echo "this processor has no $simd (it has: ${levels[*]})" >&2; exit 2; }
    levels=("$simd") ;;
  *) echo "unknown --simd level $simd (off, avx2, avx512 or all)" >&2; exit 2 ;;
esac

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
      # Into a new file, as for every job: cutting the last job's output would cost
      # the kernel a large part of a copy, and hide that much of each ratio.
      rm -f "$out_z" "$out_s"
      start=$(now)
      bash -c "${job#*=}"
      times[$name]+="$(echo "$(now) - $start" | bc) "
    done
  done
}
median() { tr ' ' '\n' <<<"${times[$1]}" | grep . | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
ratio() { echo "scale=3; $1 / $2" | bc; }
verdict() {  # label value target
  local ok=PASS
  (($(echo "$2 > $3" | bc))) && ok=MISS
  if [[ -n $1 ]]; then
    printf '%-36s %8s  (target <= %s)  %s\n' "$1" "$2" "$3" "$ok"
  else
    printf '%8s  (target <= %s)  %s\n' "$2" "$3" "$ok"
  fi
}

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

timed=$corpus
((quick)) && timed=$small
echo "timed input: $(stat -c %s "$timed") bytes, $(wc -l <"$timed") lines; zantrix: $binary; $reps repetitions"

if ((!matrix_only)); then
  # Outputs first: a ratio means nothing unless both produce the same bytes.
  check() {  # label config sedscript input [switches]
    bash -c "$(zan "$2" "$4" "${5:-}")"
    sed -f "$3" "$4" >"$out_s"
    same_output "$1"
  }
  check "1 pair" "$dir/pairs1.cfg" "$dir/pairs1.sed" "$timed"
  word=$(head -n 1 "$words")
  if [[ -n $sd ]]; then
    "$sd" -s "$word" "${word^^}" <"$timed" >"$out_s"
    same_output "1 pair, sd"
  fi
  check "20 pairs" "$dir/pairs20.cfg" "$dir/pairs20.sed" "$timed"
  check "1 pair /u" "$dir/pairs1.cfg" "$dir/pairs1i.sed" "$timed" /u
  # sed with 512 expressions is slow: its output is compared on the 20 MB part.
  check "512 pairs" "$dir/pairs512.cfg" "$dir/pairs512.sed" "$small"
  echo "outputs: byte-identical to sed in all four cases${sd:+, and to sd for 1 pair}"

  time_group \
    "cat=cat '$timed' >'$out_s'" \
    "z1=$(zan "$dir/pairs1.cfg" "$timed")" \
    "s1=sed -f '$dir/pairs1.sed' '$timed' >'$out_s'" \
    ${sd:+"sd=$sd -s '$word' '${word^^}' <'$timed' >'$out_s'"} \
    "z20=$(zan "$dir/pairs20.cfg" "$timed")" \
    "s20=sed -f '$dir/pairs20.sed' '$timed' >'$out_s'" \
    "zu=$(zan "$dir/pairs1.cfg" "$timed" /u)" \
    "su=sed -f '$dir/pairs1i.sed' '$timed' >'$out_s'" \
    "z512=$(zan "$dir/pairs512.cfg" "$timed")"

  printf '\n%-28s %10s\n' "median wall time" "seconds"
  for name in cat z1 s1 ${sd:+sd} z20 s20 zu su z512; do printf '%-28s %10s\n' "$name" "$(median $name)"; done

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
fi

# --- The matrix: kinds of table that users write, each against the copy floor (cat
# of a file as large as the job's output), at each vector level. The tables are made
# from the corpus, so the same corpus gives the same tables.
counts=$dir/word_counts.txt  # every lower-case word of the 20 MB part: count, word
if [[ ! -s $counts ]]; then
  awk -F'[^a-z]+' '{ for (i = 1; i <= NF; i++) if ($i != "") c[$i]++ }
                   END { for (w in c) print c[w], w }' "$small" | sort -k1,1nr -k2,2 >"$counts"
fi
phrase_counts=$dir/phrase_counts.txt  # runs of four lower-case words, one blank apart
if [[ ! -s $phrase_counts ]]; then
  head -c 5000000 "$small" | awk -F' ' '{
      sub(/\r$/, "")
      for (i = 1; i + 3 <= NF; i++)
        if ($i $(i + 1) $(i + 2) $(i + 3) ~ /^[a-z]+$/ && $i != "" && $(i + 1) != "" && $(i + 2) != "" && $(i + 3) != "")
          c[$i " " $(i + 1) " " $(i + 2) " " $(i + 3)]++
    } END { for (p in c) print c[p] "\t" p }' | sort -t "$(printf '\t')" -k1,1nr -k2,2 >"$phrase_counts"
fi
# The searches and replacements of each kind, one pair a line, tab between; a blank
# in either is written ~20 in the configuration.
m_pairs() {  # kind
  case $1 in
    letters) for c in e t a o i n s r h l; do printf '%s\t%s\n' "$c" "${c^^}"; done ;;
    two|two_u) awk 'length($2) == 2 && ++n <= 64 { print $2 "\t" toupper($2) }' "$counts" ;;
    punct) for c in ',' . ';' : '!' '?' '(' ')'; do printf '%s\t%s_\n' "$c" "$c"; done ;;
    phrases) awk -F'\t' 'NR <= 100 { print $2 "\t" toupper($2) }' "$phrase_counts" ;;
    all) awk 'NR <= 512 { print $2 "\t" toupper($2) }' "$counts" ;;
    families)
      # The families with the most members (words of five letters or more seen at
      # least twice), thirty words of each, commonest first, until 240.
      awk '$1 >= 2 && length($2) >= 5 { print substr($2, 1, 4), $1, $2 }' "$counts" |
        awk '{ n[$1]++; if (n[$1] <= 30) print }' >"$dir/family_members.txt"
      awk '{ n[$1]++ } END { for (f in n) print n[f], f }' "$dir/family_members.txt" |
        sort -k1,1nr -k2,2 | awk 'NR <= 8 { print $2 }' >"$dir/families.txt"
      awk 'NR == FNR { keep[$1] = 1; next } keep[$1] && ++n <= 240 { print $3 "\t" toupper($3) }' \
        "$dir/families.txt" "$dir/family_members.txt" ;;
  esac
}
m_kinds=(letters two punct phrases two_u all families)
declare -A m_label=(
  [letters]="10 one-letter entries"
  [two]="64 two-letter words"
  [punct]="8 marks, lines grow"
  [phrases]="100 four-word phrases"
  [two_u]="/u, 64 two-letter words"
  [all]="512 words, every length"
  [families]="240 words in families"
)
declare -A m_switch=([two_u]=/u)
declare -A m_target=([all]=5)
for kind in "${m_kinds[@]}"; do
  m_pairs "$kind" >"$dir/m_$kind.pairs"
  {
    printf '[ZANTRIX]\r\n[BENCH]\r\n'
    awk -F'\t' '{ gsub(/ /, "~20"); printf "0 %s %s\r\n", $1, $2 }' "$dir/m_$kind.pairs"
    printf '[BENCH]\r\n;\r\n'
  } >"$dir/m_$kind.cfg"
  # sed: every character of the search that a basic expression treats as special is
  # escaped; lines longer than 255 characters after the replacements are cut there,
  # CR kept, as zantrix cuts them.
  awk -F'\t' -v f="${m_switch[$kind]:+I}" '{
      s = $1; gsub(/[][\\.*^$\/]/, "\\\\&", s); r = $2; gsub(/[\\&\/]/, "\\\\&", r)
      printf "s/%s/%s/g%s\n", s, r, f
    } END { print "s/^\\(.\\{255\\}\\).*\\r$/\\1\\r/" }' "$dir/m_$kind.pairs" >"$dir/m_$kind.sed"
done

zan_at() {  # level config input [switches]
  echo "ZANTRIX_SIMD=$1 '$binary' /q /o ${4:-} BENCH '$3' '$out_z' '$2'"
}
# Outputs first, at every level: sed on all of the timed input where its table is
# short, else on the 20 MB part. The floor's file is the expected output: sed's where
# it ran on the timed input, else zantrix's own, which must then be as large as the
# input (every replacement of those tables is as long as its search).
declare -A m_floor
for kind in "${m_kinds[@]}"; do
  input=$small
  (($(wc -l <"$dir/m_$kind.pairs") <= 10)) && input=$timed
  sed -f "$dir/m_$kind.sed" "$input" >"$out_s"
  for level in "${levels[@]}"; do
    bash -c "$(zan_at "$level" "$dir/m_$kind.cfg" "$input" "${m_switch[$kind]:-}")"
    same_output "${m_label[$kind]} (ZANTRIX_SIMD=$level)"
  done
  if [[ $input == "$timed" ]]; then
    m_floor[$kind]=$dir/m_$kind.expected
    mv "$out_s" "${m_floor[$kind]}"
  else
    bash -c "$(zan_at "${levels[-1]}" "$dir/m_$kind.cfg" "$timed" "${m_switch[$kind]:-}")"
    if (($(stat -c %s "$out_z") != $(stat -c %s "$timed"))); then
      echo "FAIL: ${m_label[$kind]}: the output's size differs from the input's" >&2
      exit 1
    fi
    m_floor[$kind]=$timed
  fi
done
echo "matrix outputs: byte-identical to sed for all ${#m_kinds[@]} kinds at ${levels[*]}"

# One floor job per distinct file, all in the same alternating rounds as zantrix.
declare -A floor_job=()
m_jobs=()
floors=0
for kind in "${m_kinds[@]}"; do
  f=${m_floor[$kind]}
  if [[ -z ${floor_job[$f]:-} ]]; then
    floor_job[$f]=floor$((floors++))
    m_jobs+=("${floor_job[$f]}=cat '$f' >'$out_s'")
  fi
  for level in "${levels[@]}"; do
    m_jobs+=("m_${kind}_$level=$(zan_at "$level" "$dir/m_$kind.cfg" "$timed" "${m_switch[$kind]:-}")")
  done
done
time_group "${m_jobs[@]}"

printf '\n%-28s %-7s %8s %8s %8s\n' "kind of table" "level" "zantrix" "floor" "ratio"
for kind in "${m_kinds[@]}"; do
  floor=$(median "${floor_job[${m_floor[$kind]}]}")
  for level in "${levels[@]}"; do
    z=$(median "m_${kind}_$level")
    printf '%-28s %-7s %8s %8s ' "${m_label[$kind]}" "$level" "$z" "$floor"
    # Without vectors (off) the target is twice the vector levels' own.
    target=${m_target[$kind]:-3}
    [[ $level == off ]] && target=$((target * 2))
    verdict "" "$(ratio "$z" "$floor")" "$target"
  done
done

# --- Peak memory: it must not grow with the input.
if ((!matrix_only)); then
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
fi
rm -f "$out_z" "$out_s" "$dir/rss" "$dir"/m_*.expected
