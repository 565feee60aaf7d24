#!/usr/bin/env bash
# Writes the demo's sample game client into the folder given: a start
# script, text maps, sounds and data packs, a few hundred files in all.
set -euo pipefail
source=$1
mkdir -p "$source/Data" "$source/Maps" "$source/Sound"
cat >"$source/Game" <<'GAME'
#!/bin/sh
echo "Game started in $(pwd)"
GAME
chmod +x "$source/Game"
for i in $(seq 1 120); do
  seq "$i" 3 40000 | sed "s/^/map $i line /" >"$source/Maps/map$i.txt"
done
for i in $(seq 1 100); do head -c $((60000 + i * 1000)) /dev/urandom >"$source/Sound/sound$i.ogg"; done
for i in $(seq 1 80); do
  { head -c 100000 /dev/urandom | od -An -tx1; head -c 50000 /dev/urandom; } >"$source/Data/pack$i.pak"
done
