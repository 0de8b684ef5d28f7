#!/bin/sh
# Copies what the package compiles from a checkout of the repository, for a
# checkout made without symbolic links (where src/tarvel's links are plain
# files; configure calls this then):
#
#   sh tools/copy-sources.sh ROOT DEST
#
# ROOT is the repository's top folder, DEST the package's src/tarvel.  DEST
# is emptied first, so a copy never keeps a file the repository has dropped.
# It receives the headers (include/), the core (src/), the host library
# (fdr/), C++ sources and headers only, and of cmake/ what the build
# manifest is written from and the template of tarvel_version.h.
set -e
root="$1"
dest="$2"
if [ -z "$root" ] || [ -z "$dest" ]; then
  echo "usage: sh tools/copy-sources.sh ROOT DEST" >&2
  exit 2
fi
rm -rf "$dest"
mkdir -p "$dest"
for top in include src fdr; do
  (cd "$root" && find "$top" -type f \( -name '*.cpp' -o -name '*.h' \)) | sort |
    while read -r file; do
      mkdir -p "$dest/$(dirname "$file")"
      cp "$root/$file" "$dest/$file"
    done
done
mkdir -p "$dest/cmake"
for file in TarvelSources.cmake TarvelManifest.cmake TarvelExports.cmake tarvel_version.h.in; do
  cp "$root/cmake/$file" "$dest/cmake/$file"
done
