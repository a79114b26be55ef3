#!/bin/sh
# The licence texts are written in Markdown and turned into the RTF resources
# by pandoc (pandoc -s -f markdown-smart -t rtf, plain quotes); run this after changing a text.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
for name in LICENSE_EN WEB_LICENSE_EN; do
  pandoc -s -f markdown-smart -t rtf "$here/$name.md" -o "$here/../$name.rtf"
done
