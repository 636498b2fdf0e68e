#!/bin/bash
# The guide says each thing once: no paragraph of docs/read.md (the text
# make_help prints as read.pdf) begins as another one does.
#   guide_test.sh SOURCE_DIR
set -euo pipefail
guide="$1/docs/read.md"
repeated=$(awk 'BEGIN { start = 1 }
  /^[[:space:]]*$/ { start = 1; next }
  start { start = 0; if ($0 !~ /^(#|\||```|!\[|- |[0-9]+\. )/) print }' "$guide" | sort | uniq -d)
if [ -n "$repeated" ]; then
  echo "FAIL: paragraphs of $guide begin alike:"
  echo "$repeated"
  exit 1
fi
echo "PASS"
