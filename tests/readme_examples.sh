#!/usr/bin/env bash
# Runs every ```sh block of the README, in order, from the root of a fresh copy of the repository,
# with the built nbweaver first on PATH. Each block is one bash script run with -e: its first
# failing command fails the test. `make` lines only have to name targets that exist (make -n),
# since building and testing inside the test would recurse.
# Usage: readme_examples.sh SOURCE_DIR NBWEAVER_BINARY_DIR
set -euo pipefail
source_dir=$1
binary_dir=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
copy=$work/nbweaver
mkdir -p "$copy"
tar -C "$source_dir" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$copy" -xf -

export HOME=$work/home PRE_COMMIT_HOME=$work/home/.cache GIT_CONFIG_NOSYSTEM=1
export GIT_AUTHOR_NAME=readme GIT_AUTHOR_EMAIL=readme@example.org
export GIT_COMMITTER_NAME=readme GIT_COMMITTER_EMAIL=readme@example.org
export PATH=$binary_dir:$PATH
mkdir -p "$HOME"
# The copy is a repository of its own, as a clone would be.
git -C "$copy" init -q -b main && git -C "$copy" add -A && git -C "$copy" commit -qm copy

blocks=$work/blocks
mkdir -p "$blocks"
awk -v dir="$blocks" '
  /^```sh[[:space:]]*$/ { n++; file = sprintf("%s/%03d.sh", dir, n); inside = 1; next }
  /^```/ && inside { inside = 0; close(file); next }
  inside { print > file }
' "$copy/README.md"

passed=0
failed=0
for block in "$blocks"/*.sh; do
  if (cd "$copy" && bash -e -c 'make() { command make -n "$@" >/dev/null; }; source "$0"' "$block") \
       >"$work/out" 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "README block $(basename "$block" .sh) failed:"
    sed 's/^/    /' "$block"
    echo "  output:"
    sed 's/^/    /' "$work/out"
  fi
done
echo "$passed passed, $failed failed"
[ "$passed" -gt 0 ] && [ "$failed" -eq 0 ]
