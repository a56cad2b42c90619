#!/usr/bin/env bash
# Runs the Linux build and the Windows build (under wine) on the same inputs and
# checks that both write the same bytes to standard output, standard error and every
# file, and end with the same status:
#   - the shipped example (the README's first run), and the letter in binary mode;
#   - all 256 byte values through each CWI-2 table, forward and with /r;
#   - failures: no input or a folder (2), a configuration that ends early, has LF line
#     ends or lacks the section (3), a code-page table without /b (4), a prompt with no
#     terminal or console (17), the input as the output (19), each with its reason;
#   - the warning of switch words that are not what they seem;
#   - with --corpus FILE, a large CR LF text (bench/text_bench.sh leaves one of 200 MB
#     in ${TMPDIR:-/tmp}/zantrix-bench/corpus.txt) in text mode and in binary mode.
#
# Usage: tools/compare_windows_build.sh LINUX_ZANTRIX WINDOWS_ZANTRIX_EXE [--corpus FILE]
# wine runs in the prefix $WINEPREFIX (default: the folder wine beside the .exe).
set -euo pipefail
export LC_ALL=C

(($# >= 2)) || { sed -n 2,15p "$0" >&2; exit 2; }
here=$(cd "$(dirname "$0")/.." && pwd)
linux=$(realpath "$1")
windows=$(realpath "$2")
shift 2
corpus=""
while (($#)); do
  case $1 in
    --corpus) corpus=$(realpath "$2"); shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
export WINEPREFIX=${WINEPREFIX:-$(dirname "$windows")/wine} WINEDEBUG=-all

work=$(mktemp -d "${TMPDIR:-/tmp}/zantrix-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

# run NAME SETUP WORDS...: runs both builds in fresh copies of the setup folder,
# in a session of their own, so that neither has a terminal or console to ask.
run() {
  local name=$1 setup=$2
  shift 2
  local side status
  for side in linux windows; do
    rm -rf "${work:?}/$side"
    cp -r "$setup" "$work/$side"
    status=0
    if [[ $side == linux ]]; then
      (cd "$work/$side" && setsid -w "$linux" "$@" >../$side.out 2>../$side.err </dev/null) ||
        status=$?
    else
      (cd "$work/$side" &&
         setsid -w wine "$windows" "$@" >../$side.out 2>../$side.err </dev/null) || status=$?
    fi
    echo "$status" >"$work/$side.status"
  done
  if cmp -s "$work/linux.status" "$work/windows.status" &&
     cmp -s "$work/linux.out" "$work/windows.out" &&
     cmp -s "$work/linux.err" "$work/windows.err" &&
     diff -r "$work/linux" "$work/windows" >/dev/null; then
    local stats
    stats=$(grep -a " replaced and " "$work/linux.out" | tail -n 1 || true)
    echo "same: $name (status $(cat "$work/linux.status")${stats:+; $stats})"
  else
    echo "DIFFERENT: $name" >&2
    failures=$((failures + 1))
  fi
}

setup=$work/setup
mkdir "$setup"
cp "$here"/examples/* "$setup"/
printf "$(printf '\\%03o' $(seq 0 255))" >"$setup/ALL.BIN"
[[ $(stat -c %s "$setup/ALL.BIN") == 256 ]]

run "the shipped example" "$setup" /o /s SPELLING LETTER.TXT LETTER.OUT
run "the letter in binary mode" "$setup" /o /b /s TOUNIX LETTER.TXT LETTER.OUT
for table in CWI2UTF8 CWI2ISO2 CWI2852; do
  run "all bytes through $table" "$setup" /b /o /s $table ALL.BIN ALL.OUT CWI2.CFG
  run "all bytes back through $table" "$setup" /b /o /r /s $table ALL.BIN ALL.OUT CWI2.CFG
  run "the Hungarian text through $table" "$setup" /b /o $table HIMNUSZ.TXT HIMNUSZ.OUT CWI2.CFG
done
printf '[ZANTRIX]\r\n[T]\r\n0 a b\r\n' >"$setup/EARLY.CFG"
mkdir "$setup/FOLDER"
run "no input file" "$setup" /o SPELLING MISSING.TXT LETTER.OUT
run "a folder as the input" "$setup" /o SPELLING FOLDER LETTER.OUT
run "a folder as the output" "$setup" /o SPELLING LETTER.TXT FOLDER
run "a configuration that ends early" "$setup" /o T LETTER.TXT LETTER.OUT EARLY.CFG
printf '[ZANTRIX]\n[T]\n0 a b\n[T]\n;\n' >"$setup/UNIX.CFG"
run "a configuration with LF line ends" "$setup" /o T LETTER.TXT LETTER.OUT UNIX.CFG
run "a section that is not there" "$setup" /o NOSUCH LETTER.TXT LETTER.OUT
run "a code-page table without /b" "$setup" /o CWI2UTF8 LETTER.TXT LETTER.OUT CWI2.CFG
run "switch words that are not what they seem" "$setup" --quiet /ox SPELLING LETTER.TXT LETTER.OUT
run "a prompt with nothing to answer it" "$setup" SPELLING LETTER.TXT HIMNUSZ.TXT
run "the input as the output" "$setup" /o SPELLING LETTER.TXT ./LETTER.TXT

if [[ -n $corpus ]]; then
  big=$work/big
  mkdir "$big"
  cp "$here/examples/ZANTRIX.CFG" "$here/examples/CWI2.CFG" "$big"/
  ln -s "$corpus" "$big/CORPUS.TXT"
  size=$(stat -L -c %s "$corpus")
  run "$size bytes of text, text mode" "$big" /o /s SPELLING CORPUS.TXT CORPUS.OUT
  run "$size bytes of text, text mode ignoring case" "$big" /o /s /u SPELLING CORPUS.TXT CORPUS.OUT
  run "$size bytes of text, binary mode" "$big" /o /b /s CWI2UTF8 CORPUS.TXT CORPUS.OUT CWI2.CFG
fi

if ((failures > 0)); then
  echo "$failures comparisons differ" >&2
  exit 1
fi
