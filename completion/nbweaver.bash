# Bash completion for nbweaver: options, format strings after the options that take one, files
# elsewhere. Works with or without the bash-completion package.

_nbweaver_formats() {
  local ext name
  printf '%s\n' ipynb md markdown Rmd py:sphinx R:spin r:spin
  for ext in py coco R r jl cpp ss clj scm sh ps1 q m wolfram pro js ts scala rs robot resource cs fsx fs \
             sos java groovy sage ml hs tcl mac gp do sas xsh lgt logtalk lua go; do
    for name in percent light hydrogen nomarker; do
      printf '%s:%s\n' "$ext" "$name"
    done
  done
}

_nbweaver() {
  local options="-h --help -V --version --from --to -o --output --set-formats --format-options --opt
    -s --sync --check-only -p --paired-paths --test --test-strict -d --diff --execute -k --set-kernel
    --pipe --check --update --update-metadata --use-source-timestamp --pipe-fmt --diff-format --run-path
    --pre-commit-mode --check-source-is-newer -q --quiet --show-changes -w --warn-only -x --stop"

  # The words up to the cursor, split at blanks only: a format such as py:percent stays one word
  # whatever COMP_WORDBREAKS says.
  local line=${COMP_LINE:0:COMP_POINT} cur prev
  local -a words
  read -ra words <<<"$line"
  if [[ -z $line || $line == *[[:space:]] ]]; then
    cur=""
    prev=${words[${#words[@]}-1]}
  else
    cur=${words[${#words[@]}-1]}
    prev=${words[${#words[@]}-2]}
  fi

  local -a candidates=()
  case $prev in
    --from | --to | --pipe-fmt | --diff-format | --set-formats)
      # --set-formats takes a comma-separated list: complete its last entry.
      local head=""
      [[ $prev == --set-formats && $cur == *,* ]] && head=${cur%,*},
      local format
      while IFS= read -r format; do
        [[ $head$format == "$cur"* ]] && candidates+=("$head$format")
      done < <(_nbweaver_formats)
      # Bash replaces only the text after the last word break; drop what it keeps.
      if [[ $cur == *:* && $COMP_WORDBREAKS == *:* ]]; then
        local kept=${cur%"${cur##*:}"}
        candidates=("${candidates[@]#"$kept"}")
      fi
      COMPREPLY=("${candidates[@]}")
      return 0
      ;;
    -o | --output | --run-path)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return 0
      ;;
    -k | --set-kernel | --pipe | --check | --update-metadata | --format-options | --opt)
      COMPREPLY=()
      return 0
      ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
  return 0
}

complete -o filenames -o bashdefault -F _nbweaver nbweaver
