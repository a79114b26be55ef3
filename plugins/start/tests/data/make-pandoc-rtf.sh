#!/bin/sh
# Regenerates pandoc.rtf, the fixture written by a real RTF producer.
set -eu
cd "$(dirname "$0")"
pandoc -s -f markdown-smart -t rtf pandoc.md -o pandoc.rtf
