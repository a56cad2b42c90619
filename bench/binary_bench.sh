#!/usr/bin/env bash
# Binary-mode speed and memory: zantrix /b against cat and against a perl oracle that
# applies the same rule (at each position the first entry in table order that matches,
# replacement bytes never looked at again), on about 200 MB of the machine's own
# binaries and libraries, with tables of 1, 20 and 512 entries of 1 to 8 bytes.
#
#   bench/binary_bench.sh [zantrix-binary]
#
# Environment: BENCH_DIR (cache and scratch, default $TMPDIR/zantrix-binary-bench),
# BENCH_MB (input size, default 200), BENCH_REPS (repetitions, default 5).
# Outputs are checked byte for byte against perl's before any ratio is printed.
set -euo pipefail
export LC_ALL=C
unset PERL_UNICODE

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
# configuration file and the perl oracle script with every byte hex-escaped.
make_table() {
  local count=$1 seed=$2
  perl -e '
    use strict; use warnings;
    my ($input, $count, $seed, $cfg, $pl) = @ARGV;
    srand($seed);
    open(my $in, "<:raw", $input) or die "$input: $!";
    my $size = -s $input;
    my (@search, @replace, @places);
    while (@search < $count) {
      my $place;
      if (@places && rand() < 0.25) { $place = $places[int(rand(@places))]; }
      else { $place = int(rand($size - 16)); }
      my $len = 1 + int(rand(8));
      seek($in, $place, 0) or die; read($in, my $s, $len) == $len or die;
      push @places, $place;
      push @search, $s;
      push @replace, join("", map { chr(int(rand(256))) } 1 .. int(rand(9)));
    }
    my $esc = sub { join("", map { sprintf("~%02X", ord) } split(//, $_[0])) };
    my $hex = sub { join("", map { sprintf("\\x%02x", ord) } split(//, $_[0])) };
    open(my $c, ">:raw", $cfg) or die;
    print $c "[ZANTRIX]\r\n[BENCH]\r\n";
    for my $i (0 .. $#search) {
      my $r = length($replace[$i]) ? $esc->($replace[$i]) : "~";
      print $c "0 ", $esc->($search[$i]), " $r\r\n";
    }
    print $c "[BENCH]\r\n;\r\n";
    close($c);
    # A later duplicate never wins, so the hash keeps the first replacement.
    my (%seen, @pairs);
    for my $i (0 .. $#search) {
      next if $seen{$search[$i]}++;
      push @pairs, "\"" . $hex->($search[$i]) . "\" => \"" . $hex->($replace[$i]) . "\"";
    }
    open(my $p, ">:raw", $pl) or die;
    print $p "BEGIN { our %h = (", join(",\n", @pairs), "); }\n";
    print $p "our %h;\ns/(", join("|", map { $hex->($_) } @search), ")/\$h{\$1}/g;\n";
    close($p);
  ' "$input" "$count" "$seed" "$dir/table$count.cfg" "$dir/table$count.pl"
}

tables=(1 20 512)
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

rm -f "$dir"/results.*
for ((r = 1; r <= reps; r++)); do
  timed cat "$dir/out.cat" cat "$input"
  for n in "${tables[@]}"; do
    timed "z$n" /dev/null "$zantrix" /b /q /o BENCH "$input" "$dir/out.z$n" "$dir/table$n.cfg"
    timed "p$n" "$dir/out.p$n" perl -0777 -p "$dir/table$n.pl" "$input"
    if ((r == 1)); then
      cmp "$dir/out.z$n" "$dir/out.p$n" || { echo "table $n: zantrix and perl differ" >&2; exit 1; }
    fi
  done
done
rm -f "$dir"/out.*

median() { cut -d' ' -f"$2" "$dir/results.$1" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
max() { cut -d' ' -f"$2" "$dir/results.$1" | sort -n | tail -1; }

cat_us=$(median cat 1)
printf 'input %s MiB, %s repetitions, median wall times; outputs identical to perl\n' "$mb" "$reps"
printf '%-7s %10s %10s %8s %8s %10s\n' table zantrix_s perl_s x_cat x_perl peak_KiB
awk -v c="$cat_us" -v m="$(max cat 2)" 'BEGIN { printf "%-7s %10.3f %10s %8s %8s %10s\n", "cat", c / 1e6, "-", "-", "-", m }'
for n in "${tables[@]}"; do
  awk -v n="$n" -v z="$(median "z$n" 1)" -v p="$(median "p$n" 1)" -v c="$cat_us" \
      -v m="$(max "z$n" 2)" \
      'BEGIN { printf "%-7s %10.3f %10.3f %8.2f %8.3f %10s\n", n, z / 1e6, p / 1e6, z / c, z / p, m }'
done
