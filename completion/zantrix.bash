# bash completion for zantrix
#
#   zantrix [<-|/>switches] <title> <infile> <outfile> [<config>]
#
# Completes the switch letters after "-" or "/", the section titles of the
# configuration file the run would use, and file names for the three file words.

# Prints the titles of the sections in a configuration file, one per line, once each.
# A title is what a line holds between "[" and "]" once the blanks around it are
# removed; the header [ZANTRIX] is left out. Only titles of up to 8 characters are
# offered, since a longer one never makes a complete marker.
_zantrix_titles() {
  local LC_ALL=C
  local file=$1 line title ended=
  local marker='^\[([^] ]{1,8})\]$'
  local -A seen=()
  # Lines end at CR (an LF behind it leaves an empty line, which is skipped); a
  # Ctrl-Z ends the text.
  while [[ -z $ended ]] && { IFS= read -r line || [[ -n $line ]]; }; do
    if [[ $line == *$'\x1a'* ]]; then
      line=${line%%$'\x1a'*}
      ended=1
    fi
    line=${line#"${line%%[! ]*}"}
    line=${line%"${line##*[! ]}"}
    [[ $line =~ $marker ]] || continue
    title=${BASH_REMATCH[1]}
    [[ $title == ZANTRIX || -n ${seen[$title]:-} ]] && continue
    seen[$title]=1
    printf '%s\n' "$title"
  done < <(tr '\r' '\n' <"$file" 2>/dev/null)
}

# The configuration file a run would read: the fourth word when it names a file,
# else ZANTRIX.CFG when no fourth word is given and that file exists, else the file
# named by the environment variable ZANTRIX. Prints nothing when there is none.
_zantrix_config() {
  local name=${1:-ZANTRIX.CFG}
  # The shell has not expanded a tilde in a word still being typed.
  # shellcheck disable=SC2088
  [[ $name == "~/"* ]] && name=$HOME/${name#"~/"}
  if [[ -f $name ]]; then
    printf '%s\n' "$name"
  elif [[ -n ${ZANTRIX:-} && -f $ZANTRIX ]]; then
    printf '%s\n' "$ZANTRIX"
  fi
}

_zantrix() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local switches=(b c d f h l o q r s u v)
  COMPREPLY=()

  # The switch words are the words from the first on that begin with - or /.
  local n=0
  while ((n + 1 < COMP_CWORD)) && [[ ${COMP_WORDS[n + 1]} == [-/]* ]]; do
    ((n++))
  done
  local position=$((COMP_CWORD - n))

  if ((position == 1)) && [[ $cur == [-/]* ]]; then
    if ((${#cur} == 1)); then
      COMPREPLY=("${switches[@]/#/$cur}")
    elif [[ ${cur:1} =~ ^[bcdfhloqrsuvBCDFHLOQRSUV?]+$ ]]; then
      COMPREPLY=("$cur")
    fi
    return 0
  fi

  case $position in
    1)
      local config_word=
      ((n + 4 < ${#COMP_WORDS[@]})) && config_word=${COMP_WORDS[n + 4]}
      local config
      config=$(_zantrix_config "$config_word")
      [[ -n $config ]] || return 0
      local title upper=${cur^^}
      while IFS= read -r title; do
        [[ $title == "$upper"* ]] && COMPREPLY+=("$title")
      done < <(_zantrix_titles "$config")
      ;;
    2 | 3 | 4)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      ;;
  esac
  return 0
}

complete -F _zantrix zantrix
