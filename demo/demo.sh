#!/usr/bin/env bash
# The demo: the extension loaded into the stand-in REAPER host, as REAPER would load it.
# Called by ./run demo with the Windows build folder; Wine is already set up by ./run.
set -euo pipefail
build=$1
bin=$build/bin
winpath() { echo "Z:${1//\//\\}"; }

work=$(mktemp -d /tmp/tavrel-demo.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/REAPER/UserPlugins"

echo
echo "== 1. reaper-sim.exe loads reaper_tavrel.dll, runs its main loop for a moment, then unloads it"
echo "   (the extension's log lines are its standard error; each also goes to ext.log)"
echo
TAVREL_REAPER_SOCK='\\.\pipe\tavrel-demo' wine64 "$(winpath "$bin/reaper-sim.exe")" --as-normal-user \
  --dll "$(winpath "$bin/reaper_tavrel.dll")" --resource "$(winpath "$work/REAPER")" --run-ms 300 </dev/null

echo
echo "== 2. the same with a REAPER that lacks TakeFX_GetOffline: loaded, but with its features off"
echo
TAVREL_REAPER_SOCK='\\.\pipe\tavrel-demo' wine64 "$(winpath "$bin/reaper-sim.exe")" --as-normal-user \
  --dll "$(winpath "$bin/reaper_tavrel.dll")" --omit TakeFX_GetOffline --run-ms 100 </dev/null

echo
echo "== 3. a host speaking another plug-in ABI version is refused"
echo
wine64 "$(winpath "$bin/reaper-sim.exe")" --dll "$(winpath "$bin/reaper_tavrel.dll")" --caller-version 0x20d \
  </dev/null || true

echo
echo "== 4. Tavrel's side of the pipe: reaper-sim.exe runs as a normal (not elevated) user and serves"
echo "   \\.\pipe\tavrel-demo; tavrel-pipe.exe plays Tavrel, one request and one answer per connection"
echo
export TAVREL_REAPER_SOCK='\\.\pipe\tavrel-demo'
wine64 "$(winpath "$bin/reaper-sim.exe")" --as-normal-user --dll "$(winpath "$bin/reaper_tavrel.dll")" \
  --resource "$(winpath "$work/REAPER")" --stop-event tavrel-demo-stop </dev/null >"$work/host.txt" 2>&1 &
host=$!
ask() {
  echo "Tavrel  > $1"
  printf 'REAPER  < '
  wine64 "$(winpath "$bin/tavrel-pipe.exe")" --connect-timeout 20000 "$1" </dev/null || echo "(no answer)"
}
ask '{"v":1,"op":"hello","tavrel_cli":"C:\\Program Files\\Tavrel\\tavrel-cli.exe"}'
echo "           (the launcher path is now kept in UserPlugins/reaper_tavrel.json:"
echo "            $(cat "$work/REAPER/UserPlugins/reaper_tavrel.json"))"
ask '{"v":2,"op":"hello"}'
ask '{"v":1,"op":"Hello"}'
ask '{"v":1,"op":"drop_point_class","x":1.5,"y":2}'
ask '[1]'
wine64 "$(winpath "$bin/reaper-sim.exe")" --set-event tavrel-demo-stop </dev/null
wait $host
echo
echo "   What the host printed meanwhile (its log lines and registrations):"
sed 's/^/   | /' "$work/host.txt"

echo
echo "== 5. Tavrel sends sounds, then drags two into REAPER: reaper-sim.exe (normal user, test operations"
echo "   on) with a media folder; send_demo.exe plays Tavrel: it writes a few WAV files, sends them over the"
echo "   pipe, reads the project back with the test operation \"test_state\", and plays a whole drag"
mkdir -p "$work/sounds" "$work/media" "$work/control" "$build/../demo"
svg=$(cd "$build/.." && pwd)/demo/send-timeline.svg
drag_svg=$(cd "$build/.." && pwd)/demo/drag-timeline.svg
audition_svg=$(cd "$build/.." && pwd)/demo/audition-timeline.svg
export TAVREL_REAPER_SOCK='\\.\pipe\tavrel-demo-send'
# The stand-in Tavrel beside tavrel-cli.exe records every run and answers as Tavrel would.
export TAVREL_SIM_SCRIPT="record $(winpath "$work/tavrel-calls.jsonl")
on show similar * --delete-source --delete-source-dir
  print {\"ok\":true,\"result\":{\"warnings\":[]}}
on ...
  exit 0"
TAVREL_REAPER_EXT_TEST=1 wine64 "$(winpath "$bin/reaper-sim.exe")" --as-normal-user \
  --dll "$(winpath "$bin/reaper_tavrel.dll")" --resource "$(winpath "$work/REAPER")" \
  --media-dir "$(winpath "$work/media")" --control "$(winpath "$work/control")" \
  --stop-event tavrel-demo-send-stop </dev/null >"$work/host2.txt" 2>&1 &
host=$!
wine64 "$(winpath "$bin/send_demo.exe")" --pipe "$TAVREL_REAPER_SOCK" --sounds "$(winpath "$work/sounds")" \
  --svg "$(winpath "$svg")" --drag "$(winpath "$work/control")" "$(winpath "$drag_svg")" \
  --library "$(winpath "$bin/tavrel-cli.exe")" "$(winpath "$work/tavrel-calls.jsonl")" \
  --audition "$(winpath "$work/control")" "$(winpath "$audition_svg")" </dev/null
wine64 "$(winpath "$bin/reaper-sim.exe")" --set-event tavrel-demo-send-stop </dev/null
wait $host
echo
echo "   The copies in the project's media folder: $(cd "$work/media" && ls | tr '\n' ' ')"
echo "   The extension's log lines for the sends:"
grep -a -E 'send |ピーク|置き直し|drop_arm|使われていない|show sound|find similar|message' "$work/host2.txt" | sed 's/^/   | /'
echo
echo "   The timeline as a picture: $svg (after the sends), $drag_svg (after the drag) and"
echo "   $audition_svg (notes, fades, gain and pitch, a swapped variation, a looped bed)"
echo "   $(dirname "$audition_svg")/spot-timeline.svg (footsteps spotted on the markers of a walk, re-rolled)"

echo
echo "== 6. The library sounds in a saved project: Tavrel sends two sounds with their ids, asks which"
echo "   library sounds the open projects use (\"used_ids\"), a copy is deleted behind REAPER's back,"
echo "   Tavrel relinks it, and the action \"Tavrel: Write sound manifest\" writes the CSV beside the project"
echo
six=$work/six
mkdir -p "$six/Film/Media" "$six/Library/Drums" "$six/control"
# A silent 16-bit mono WAV at 8 kHz with this many samples.
le() { local v=$1 n=$2 i; for ((i = 0; i < n; i++)); do printf "\\x$(printf %02x $(((v >> (8 * i)) & 255)))"; done; }
silent_wav() {
  local bytes=$(($2 * 2))
  { printf RIFF; le $((36 + bytes)) 4; printf 'WAVEfmt '; le 16 4; le 1 2; le 1 2; le 8000 4; le 16000 4; le 2 2
    le 16 2; printf data; le $bytes 4; head -c $bytes /dev/zero; } >"$1"
}
silent_wav "$six/Library/Drums/Kick 01.wav" 8000
silent_wav "$six/Library/Snare, dry.wav" 4000
echo '{"media_dir":"Media","tracks":[{"name":"FX","selected":true}]}' >"$six/Film/Film.rpp"
export TAVREL_REAPER_SOCK='\\.\pipe\tavrel-demo-six'
TAVREL_REAPER_EXT_TEST=1 wine64 "$(winpath "$bin/reaper-sim.exe")" --as-normal-user \
  --dll "$(winpath "$bin/reaper_tavrel.dll")" --resource "$(winpath "$work/REAPER")" \
  --project "$(winpath "$six/Film/Film.rpp")" --control "$(winpath "$six/control")" \
  --stop-event tavrel-demo-six-stop </dev/null >"$six/host.txt" 2>&1 &
host=$!
# The user's hand in REAPER: a command for the stand-in's control folder, and its reply.
commands=0
as_user() {
  commands=$((commands + 1))
  local name=$six/control/$(printf %04d $commands)
  echo "$1" >"$name.tmp" && mv "$name.tmp" "$name.cmd"
  for ((i = 0; i < 1500; i++)); do [[ -e "$name.out" ]] && break; sleep 0.02; done
  echo "REAPER  : $1"
  echo "          -> $(cat "$name.out" 2>/dev/null || echo '(no reply)')"
}
library=$(winpath "$six/Library")
kick=$(winpath "$six/Library/Drums/Kick 01.wav")
snare=$(winpath "$six/Library/Snare, dry.wav")
json_path() { echo "${1//\\/\\\\}"; }
ask "{\"v\":1,\"op\":\"send\",\"payload\":{\"items\":[{\"path\":\"$(json_path "$kick")\",\"id\":\"lib-kick-01\",\"name\":\"Kick 01\"},{\"path\":\"$(json_path "$snare")\",\"id\":\"lib-snare-dry\"}],\"options\":{\"forbidden_dirs\":[\"$(json_path "$library")\"]}}}"
ask '{"v":1,"op":"used_ids"}'
as_user '{"op":"delete_file","item":0}'
ask '{"v":1,"op":"used_ids"}'
ask "{\"v\":1,\"op\":\"relink\",\"pairs\":[{\"id\":\"lib-kick-01\",\"path\":\"$(json_path "$kick")\"}],\"options\":{\"forbidden_dirs\":[\"$(json_path "$library")\"]}}"
ask '{"v":1,"op":"used_ids"}'
as_user '{"op":"action","name":"TAVREL_WRITE_MANIFEST"}'
for ((i = 0; i < 500; i++)); do [[ -s "$six/Film/Film-sounds.csv" ]] && break; sleep 0.02; done
wine64 "$(winpath "$bin/reaper-sim.exe")" --set-event tavrel-demo-six-stop </dev/null
wait $host
echo
echo "   The manifest Film/Film-sounds.csv:"
sed 's/^/   | /; s/\r$//' "$six/Film/Film-sounds.csv" 2>/dev/null || echo "   (not written)"
echo "   REAPER's console and the extension's log lines for these:"
grep -a -E 'relink|素材リスト|sound manifest' "$six/host.txt" | sed 's/^/   | /'

echo
echo "== 7. The library's knowledge in a film project that starts at 01:00:00: Tavrel sends sound effects"
echo "   named, annotated and coloured from their fields (the tracks the send makes too), a footstep file"
echo "   whose cue points become take markers, two field recordings at their own time code, and three"
echo "   impact variations with a region each, ticked in the region render matrix; the user colours one"
echo "   item and renames one region, the librarian corrects four sounds and Tavrel refreshes the project"
seven=$work/seven
mkdir -p "$seven/Film/Media" "$seven/sounds" "$seven/control"
echo '{"media_dir":"Media","time_offset":3600,"tracks":[]}' >"$seven/Film/Film.rpp"
library_svg=$(cd "$build/.." && pwd)/demo/library-timeline.svg
export TAVREL_REAPER_SOCK='\\.\pipe\tavrel-demo-seven'
TAVREL_REAPER_EXT_TEST=1 wine64 "$(winpath "$bin/reaper-sim.exe")" --as-normal-user \
  --dll "$(winpath "$bin/reaper_tavrel.dll")" --resource "$(winpath "$work/REAPER")" \
  --project "$(winpath "$seven/Film/Film.rpp")" --control "$(winpath "$seven/control")" \
  --stop-event tavrel-demo-seven-stop </dev/null >"$seven/host.txt" 2>&1 &
host=$!
wine64 "$(winpath "$bin/library_demo.exe")" --pipe "$TAVREL_REAPER_SOCK" --sounds "$(winpath "$seven/sounds")" \
  --control "$(winpath "$seven/control")" --svg "$(winpath "$library_svg")" </dev/null
wine64 "$(winpath "$bin/reaper-sim.exe")" --set-event tavrel-demo-seven-stop </dev/null
wait $host
echo
echo "   The extension's log lines for these:"
grep -a -E 'send ' "$seven/host.txt" | sed 's/^/   | /'
echo "   Dialogs REAPER showed: $(grep -a -c 'reaper-sim: message box' "$seven/host.txt" || true)"
echo "   The timeline as a picture, in the items' and regions' colours: $library_svg"
