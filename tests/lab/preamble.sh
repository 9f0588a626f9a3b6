# shellcheck shell=bash
# Sourced first by every lab test: the lab's names and addresses, a work
# folder, a check that counts, and a cleanup on every way out that removes
# the lab. A LAB_PREFIX set before sourcing wins over the test's default;
# a test adds its own undo steps with at_exit (run last first, before the
# lab goes down) and calls need_program when it runs the program.
#   . "$(dirname "$0")/preamble.sh" NAME DEFAULT_PREFIX
set -uo pipefail
test_name=$1
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
lab=$root/tools/lab/lab.sh
bin=${QUORVEL_BIN:-$root/build/quorvel}
export LAB_PREFIX=${LAB_PREFIX:-$2}
# shellcheck source=../../tools/lab/addresses.sh
. "$root/tools/lab/addresses.sh"
work=$(mktemp -d "/tmp/quorvel-lab-$test_name.XXXXXX")

exit_steps=()
at_exit() { exit_steps+=("$1"); }
cleanup() {
  local i
  for ((i = ${#exit_steps[@]} - 1; i >= 0; i--)); do eval "${exit_steps[$i]}" || true; done
  "$lab" down >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

[ "$(id -u)" = 0 ] || { echo "$test_name: the lab needs root" >&2; exit 1; }
need_program() { [ -x "$bin" ] || { echo "$test_name: no program at $bin (scripts/build makes it)" >&2; exit 1; }; }

pass=0 fail=0
check() { # name status [detail]
  if [ "$2" = 0 ]; then pass=$((pass + 1)); echo "ok   $1${3:+ ($3)}"; else fail=$((fail + 1)); echo "FAIL $1${3:+ ($3)}"; fi
}
# The last line of every test, and its exit status.
finish() {
  echo "$pass passed, $fail failed"
  [ "$fail" = 0 ]
}
