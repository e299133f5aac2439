#!/usr/bin/env bash
# The programs `make run` builds link no test driver: their inputs, as the
# build tool lists them, name nothing under a testing/ folder.
set -euo pipefail
ninja=$1
build_dir=$2
inputs=$("$ninja" -C "$build_dir" -t inputs Pictora/Pictora PictoraShareExtension/PictoraShareExtension devserver/devserver)
if [ -z "$inputs" ]; then
  echo "no inputs listed" >&2
  exit 1
fi
if grep -E '/testing/|_testing' <<<"$inputs"; then
  echo "test drivers among what make run builds (above)" >&2
  exit 1
fi
echo "ok"
