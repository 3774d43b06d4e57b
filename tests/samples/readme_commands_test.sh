#!/usr/bin/env bash
# Every command of the sample READMEs (and of the sync manager host's README) runs as written on
# a fresh copy of the repository, after the README's first command, and changes nothing under
# samples/. The first command of each is the main job, `bash scripts/run-sample.sh`, which builds
# build/sample/bin; here the build under test stands in for it.
# usage: readme_commands_test.sh <source folder> <folder of the built programs>
set -euo pipefail
src=$(cd "$1" && pwd)
bin=$(cd "$2" && pwd)
first_command='bash scripts/run-sample.sh'
readmes=(samples/document/README.md samples/handheld/README.md samples/finance/README.md
         tools/synchost/README.md)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
clone=$tmp/clone
mkdir -p "$clone" "$tmp/home"
# A fresh clone: the files git knows of (with their changes), none of the build.
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$src" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$clone")
else
  (cd "$src" && tar --exclude=./build -cf - .) | (cd "$clone" && tar -xf -)
fi
mkdir -p "$clone/build/sample"
ln -s "$bin" "$clone/build/sample/bin"
cp -r "$clone/samples" "$tmp/samples-before"

# The lines of a README's ```sh blocks, one command per line (continuations kept).
commands_of() {
  awk '/^```sh$/ { inside = 1; next } /^```/ { inside = 0; next } inside { print }' "$1"
}

failed=0
for readme in "${readmes[@]}"; do
  script=$tmp/commands.sh
  commands_of "$clone/$readme" > "$script"
  if [ ! -s "$script" ]; then
    continue
  fi
  if [ "$(grep -v '^\s*\(#.*\)\?$' "$script" | head -1 | sed 's/\s*#.*//; s/\s*$//')" != "$first_command" ]; then
    echo "FAIL $readme: its first command is not '$first_command'"
    failed=1
    continue
  fi
  # The first command is done (the build under test); the others run as written.
  grep -vx "$first_command" "$script" > "$script.rest" || true
  mv "$script.rest" "$script"
  echo "== $readme =="
  if ! (cd "$clone" && env -u DISPLAY -u HHS_CONFIG_DIR -u HHS_HANDHELD_DIR -u HHS_SYNC_ROOT -u HHS_USER_DIR \
          -u HHS_DESKTOP_DIR -u HHS_DRIVE_C HOME="$tmp/home" TMPDIR="$tmp" bash -euo pipefail "$script"); then
    echo "FAIL $readme: a command failed"
    failed=1
  fi
done

if ! diff -r "$tmp/samples-before" "$clone/samples"; then
  echo "FAIL the commands changed files under samples/"
  failed=1
fi
exit $failed
