#!/usr/bin/env bash
# Sources the bash completion and calls its function the way bash does, with
# COMP_WORDS and COMP_CWORD set, in a scratch directory.
# Usage: completion_test.sh <zantrix.bash> <CWI2.CFG>
set -u
completion=$1
shipped_config=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
# shellcheck source=zantrix.bash
source "$completion"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1

# A configuration with the things a title scan must not be fooled by: a commented
# marker, the header, a title too long for a marker, CR LF line ends and lines after
# a Ctrl-Z.
printf '%s\r\n' '; [HIDDEN]' '[ZANTRIX]' ' [LATIN] ' '1 [x] y' '[LATIN]' '[GREEK]' \
  '0 a b' '[GREEK]' '[TOOLONGTITLE]' ';' >ZANTRIX.CFG
printf '\032\r\n[AFTER]\r\n' >>ZANTRIX.CFG
printf '%s\r\n' '[ZANTRIX]' '[OTHER]' '0 a b' '[OTHER]' ';' >OTHER.CFG
printf '%s\r\n' '[ZANTRIX]' '[FROMENV]' '0 a b' '[FROMENV]' ';' >ENV.CFG
: >IN.TXT
mkdir empty

failures=0

# check <expected, sorted, blank-separated> <index of the word completed> <words...>
check() {
  local expected=$1
  COMP_CWORD=$2
  shift 2
  COMP_WORDS=("$@")
  COMPREPLY=()
  _zantrix zantrix "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
  got=${got% }
  if [[ $got != "$expected" ]]; then
    echo "FAIL: zantrix ${COMP_WORDS[*]:1} (word $COMP_CWORD)"
    echo "  expected: $expected"
    echo "  got:      $got"
    ((failures++))
  fi
}

all_dash="-b -c -d -f -h -l -o -q -r -s -u -v"
all_slash="/b /c /d /f /h /l /o /q /r /s /u /v"

# Switches, at the front only.
check "$all_dash" 1 zantrix -
check "$all_slash" 2 zantrix /v /
check "/vc" 1 zantrix /vc
check "" 1 zantrix /vx
# Titles from ZANTRIX.CFG in the current directory, matched in either case.
check "GREEK LATIN" 1 zantrix ""
check "GREEK LATIN" 3 zantrix /b -v ""
check "LATIN" 1 zantrix la
# The fourth word names the configuration file, also when the title comes first.
check "OTHER" 1 zantrix "" IN.TXT OUT.TXT OTHER.CFG
check "OTHER" 2 zantrix /q "" IN.TXT OUT.TXT OTHER.CFG
check "CWI2852 CWI2ISO2 CWI2UTF8" 1 zantrix c IN.TXT OUT.TXT "$shipped_config"
# A fourth word naming no file falls back to the environment variable, as does a
# directory without ZANTRIX.CFG; without the variable there is nothing to offer.
ZANTRIX=$scratch/ENV.CFG check "FROMENV" 1 zantrix "" IN.TXT OUT.TXT MISSING.CFG
cd empty || exit 1
ZANTRIX=$scratch/ENV.CFG check "FROMENV" 1 zantrix ""
check "" 1 zantrix ""
cd .. || exit 1
# File names for the input, output and configuration words; nothing after them.
check "IN.TXT" 2 zantrix LATIN I
check "OTHER.CFG" 4 zantrix /v LATIN IN.TXT O
check "ENV.CFG" 4 zantrix LATIN IN.TXT OUT.TXT E
check "" 5 zantrix LATIN IN.TXT OUT.TXT OTHER.CFG ""

if ((failures > 0)); then
  echo "$failures completion case(s) failed"
  exit 1
fi
echo "completion: all cases passed"
