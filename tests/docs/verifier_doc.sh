#!/bin/sh
# Compares a generated document with the one in docs/; says how to regenerate it.
set -u
programme=$1 source=$2 document=$3
attendu=$(mktemp)
trap 'rm -f "$attendu"' EXIT
"$programme" "$source" >"$attendu" || exit 1
if ! diff -u "$document" "$attendu"; then
  echo "$document is out of date; regenerate it with:" >&2
  echo "  $programme $source > $document" >&2
  exit 1
fi
