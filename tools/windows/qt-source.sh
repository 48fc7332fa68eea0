#!/bin/sh
# Unpacks Debian's own source package of the host Qt (qt6-base) into $1, with the deb-src
# entries derived from this machine's apt sources (the archive the binary packages come
# from, never a host of ours). Prints the source folder.
set -eu
dest=$1
mkdir -p "$dest"
if [ -z "$(find "$dest" -maxdepth 1 -type d -name 'qtbase*' -print -quit)" ]; then
    list=/etc/apt/sources.list.d/yearfold-deb-src.sources
    if ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d; then
        : >"$list.tmp"
        # deb822 entries: every stanza of type deb, as deb-src.
        for f in /etc/apt/sources.list.d/*.sources; do
            [ -f "$f" ] || continue
            awk 'BEGIN { RS = ""; ORS = "\n\n" }
                 /(^|\n)Types:[^\n]*deb([ \n]|$)/ && !/(^|\n)(Enabled: *no)/ {
                     sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' \
                "$f" >>"$list.tmp"
        done
        # One-line entries.
        if [ -f /etc/apt/sources.list ]; then
            sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"${list%.sources}.list"
        fi
        mv "$list.tmp" "$list"
        apt-get update -qq
    fi
    command -v dpkg-source >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq dpkg-dev xz-utils >/dev/null
    version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)
    (cd "$dest" && apt-get source -qq --download-only "qt6-base=$version" >/dev/null \
        && dpkg-source -x --no-check qt6-base_*.dsc qtbase >/dev/null)
fi
find "$dest" -maxdepth 1 -type d -name 'qtbase*' -print -quit
