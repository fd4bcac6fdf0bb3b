#!/usr/bin/env bash
# The shipped DLL exports exactly the two entry points, undecorated, and imports nothing but
# Windows system DLLs (REAPER loads it with no MinGW runtime beside it).
set -euo pipefail
dll=$1
source "$(dirname "$0")/../../packaging/pe.sh"
exports=$(pe_exports "$dll")
if [ "$exports" != "ReaperPluginEntry reaper_tavrel_build_info" ]; then
  echo "exports differ: $exports"; exit 1
fi
foreign=$(pe_foreign_import "$dll")
if [ -n "$foreign" ]; then
  echo "unexpected import: $foreign"; exit 1
fi
echo "exports: $exports; imports: $(echo $(pe_imports "$dll"))"
