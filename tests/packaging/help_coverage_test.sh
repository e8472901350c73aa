#!/usr/bin/env bash
# The manual pages and kestro-cli's bash completion against the programs' own --help: every
# option a program's help names is in its manual page, and the completion offers each
# kestro-cli command's options, no more and no fewer, firmware files for FILE.flx and
# folders for --ports-dir.
#
# usage: help_coverage_test.sh KESTRO KESTRO-CLI KESTRO-PACK KESTRO-SIM PACKAGING-DIR
set -euo pipefail
window=$1 cli=$2 pack=$3 sim=$4 packaging=$5

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export LC_ALL=C HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/.config QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The options named anywhere in a help text (standard input), one a line.
options_of() { grep -oE -- '--[a-z][a-z0-9-]*' | sort -u; }
# The options a help text (standard input) lists, each at the start of its line.
options_listed() { grep -oE -- '^ +(-[a-z], )?--[a-z][a-z0-9-]*' | options_of; }

# PAGE names every option of the help text on standard input ("--flash-timeout" is written
# "\-\-flash\-timeout" in roff).
page_names_options() {
  local page=$1 option
  while read -r option; do
    grep -qF -- "${option//-/\\-}" "$page" || fail "$(basename "$page") does not describe $option"
  done < <(options_of)
}

"$window" --help | page_names_options "$packaging/man/kestro.1"
"$pack" --help | page_names_options "$packaging/man/kestro-pack.1"
"$sim" --help | page_names_options "$packaging/man/kestro-sim.1"

commands=$("$cli" --help | sed -n '/^commands:/,/^$/p' | grep -oE '^  [a-z]+' | tr -d ' ')
[ -n "$commands" ] || fail "kestro-cli --help lists no commands"

# shellcheck source=/dev/null
source "$packaging/completion/kestro-cli"
# What the completion offers for the words given, the last being the one under the cursor.
offered() {
  COMP_WORDS=(kestro-cli "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _kestro_cli
  if [ ${#COMPREPLY[@]} -gt 0 ]; then printf '%s\n' "${COMPREPLY[@]}" | sort -u; fi
}

expected=$(printf '%s\n' $commands --help --version | sort -u)
[ "$(offered "")" = "$expected" ] || fail "completion offers other commands than: $expected"

for command in $commands; do
  grep -qE "^\.BI? \"?$command( |\"|$)" "$packaging/man/kestro-cli.1" ||
    fail "kestro-cli.1 does not describe the command $command"
  "$cli" "$command" --help | page_names_options "$packaging/man/kestro-cli.1"
  help_options=$("$cli" "$command" --help | options_listed)
  completed=$(offered "$command" --)
  [ "$completed" = "$help_options" ] ||
    fail "completion of '$command --' offers" $completed "instead of" $help_options
done

# Files and folders.
mkdir -p "$scratch/files/fixture"
touch "$scratch/files/a.flx" "$scratch/files/B.FLX" "$scratch/files/notes.txt"
cd "$scratch/files"
[ "$(offered load "")" = "$(printf '%s\n' B.FLX a.flx fixture)" ] ||
  fail "completion of 'load' offers" $(offered load "")
[ "$(offered transfer --port /dev/null "")" = "$(printf '%s\n' B.FLX a.flx fixture)" ] ||
  fail "completion of 'transfer --port /dev/null' offers" $(offered transfer --port /dev/null "")
[ -z "$(offered transfer a.flx "")" ] || fail "completion offers a second firmware file"
[ "$(offered station a.flx --ports-dir "")" = fixture ] ||
  fail "completion of '--ports-dir' offers" $(offered station a.flx --ports-dir "")
[ "$(offered station a.flx --ports-dir = "")" = fixture ] ||
  fail "completion of '--ports-dir=' offers" $(offered station a.flx --ports-dir = "")

if [ "$failures" -gt 0 ]; then
  echo "$failures failed" >&2
  exit 1
fi
echo "manual pages and completion agree with every --help"
