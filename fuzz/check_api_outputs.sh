#!/usr/bin/env bash
# Replays the api target's inputs one by one with PAGORA_FUZZ_KEEP_DIR set, and gives every file
# the documents wrote to readers nobody here wrote: qpdf --check, mutool info and mutool draw,
# pdftotext. Any error or warning of theirs fails the check, naming the input and the file.
# A reader that is not installed is skipped.
# Usage: fuzz/check_api_outputs.sh REPLAY_PROGRAM INPUT_FOLDER_OR_FILE...
set -uo pipefail
replay=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

have() { command -v "$1" >/dev/null 2>&1; }
# A reader gets two minutes and 2 GB: one that takes more fails the check instead of the machine.
limited() { (ulimit -v 2097152; exec timeout 120 "$@"); }
status=0
files=0
fail() {
  echo "check_api_outputs: $1: $2" >&2
  [ -n "${3:-}" ] && printf '%s\n' "$3" | sed 's/^/    /' >&2
  status=1
}

inputs=()
for arg in "$@"; do
  if [ -d "$arg" ]; then
    while IFS= read -r f; do inputs+=("$f"); done < <(find "$arg" -maxdepth 1 -type f | sort)
  elif [ -f "$arg" ]; then
    inputs+=("$arg")
  fi
done

for input in "${inputs[@]}"; do
  out=$work/$(basename "$input")
  mkdir -p "$out"
  if ! PAGORA_FUZZ_KEEP_DIR=$out "$replay" "$input" >/dev/null 2>"$out.log"; then
    fail "$input" "the replay failed" "$(cat "$out.log")"
    continue
  fi
  for pdf in "$out"/*.pdf; do
    [ -e "$pdf" ] || continue
    files=$((files + 1))
    name="$input ($(basename "$pdf"))"
    password=
    [ -f "${pdf%.pdf}.password" ] && password=$(cat "${pdf%.pdf}.password")
    if have qpdf; then
      # Exit status 3 is a file qpdf read with warnings.
      msg=$(limited qpdf --password="$password" --check "$pdf" 2>&1)
      if [ $? -ne 0 ] || grep -q WARNING <<<"$msg"; then fail "$name" "qpdf --check" "$msg"; fi
    fi
    if have mutool; then
      # Debian's mutool notes its build's missing colour management on every file. Pages are
      # drawn at most 1000 pixels a side: a page may be 524288 points wide.
      quiet() { grep -v -e '^warning: ICC support is not available$' -e '^page '; }
      msg=$(limited mutool info -p "$password" "$pdf" 2>&1 >/dev/null)
      rc=$?
      msg=$(quiet <<<"$msg")
      if [ $rc -ne 0 ] || [ -n "$msg" ]; then fail "$name" "mutool info" "$msg"; fi
      msg=$(limited mutool draw -q -p "$password" -r 72 -w 1000 -h 1000 -o /dev/null -F png "$pdf" 2>&1)
      rc=$?
      msg=$(quiet <<<"$msg")
      if [ $rc -ne 0 ] || [ -n "$msg" ]; then fail "$name" "mutool draw" "$msg"; fi
    fi
    if have pdftotext; then
      msg=$(limited pdftotext -upw "$password" "$pdf" /dev/null 2>&1)
      if [ $? -ne 0 ] || [ -n "$msg" ]; then fail "$name" "pdftotext" "$msg"; fi
    fi
  done
done
echo "check_api_outputs: ${#inputs[@]} inputs, $files files written"
[ ${#inputs[@]} -gt 0 ] || { echo "check_api_outputs: no inputs" >&2; exit 1; }
exit $status
