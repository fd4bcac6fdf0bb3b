#pragma once
// The stand-in's markers and regions, its grid and tempo, and the projects' extended state: what
// a snapshot, the project file and the control folder hold of them. The host functions are
// Model's (markers.cpp).
//
// What it relies on about REAPER (doc = Cockos' SDK text, code = public scripts and extensions,
// inf = inferred, unk = not verified; the stand-in then takes the choice that exposes mistakes):
// - Markers and regions are one list, kept in position order (regions by their start; a tie
//   keeps the order in which they came, unk). EnumProjectMarkers3's idx and GetRegionOrMarker's
//   index are positions in that list, "internal index" (doc); EnumProjectMarkers3 returns idx+1
//   while idx names one and 0 after the last (doc/code).
// - The number a marker shows (markrgnindexnumber, I_NUMBER) is not its place in the list:
//   markers and regions are numbered apart, each from 1 (code). AddProjectMarker2 gives the
//   wanted number when it is free and otherwise the lowest free one (doc: "a different index
//   number"; which one is unk), and returns the number (doc), -1 on failure.
// - A marker's end: D_ENDPOS = D_STARTPOS (doc); EnumProjectMarkers3's rgnendOut for a marker
//   is unk: 0 here, so that a caller reading a marker's "end" shows.
// - Colour: 0 = default, else ColorToNative(r,g,b)|0x1000000 (doc). I_DISPLAYEDCOLOR gives the
//   custom colour, or REAPER's default red for markers and its theme colour for regions (unk).
// - B_UISEL: the marker is selected in the ruler (REAPER 7, doc). Selection is part of an undo
//   point here, as item selection is (unk).
// - A marker's GUID: GetSetProjectInfo_String(proj, "MARKER_GUID:X") with X its place in the list
//   (doc, and how public scripts read it: code); a place that names none gives false and leaves
//   the buffer as it was (unk). GetSetRegionOrMarkerInfo_String "GUID" (read-only) and "P_NAME"
//   on a REAPER 7 handle (doc). The GUID stays with the marker through moves, undo and the file.
// - SetProjectMarkerByIndex2's markrgnidx is the place in the list, IDnumber the number shown
//   (< 0 keeps it; a number another region shows fails, doc), an empty name keeps the name
//   unless flags&1 (doc), colour 0 keeps the colour (doc for SetProjectMarker4; the same assumed,
//   unk). Without flags&2 the list is sorted again at once (doc), so a moved region's place can
//   change under a caller that kept it. SetProjectMarker4 does the same by the number shown. An isrgn that does not match the marker at that place is
//   recorded as misuse (unk what REAPER does; a caller that passes it has lost track).
// - The region render matrix: SetRegionRenderMatrix(proj, regionindex, track, flag) and
//   EnumRegionRenderMatrix take the region's number as shown, not its place in the list (code:
//   every public script passes EnumProjectMarkers' markrgnindexnumber); flag > 0 ticks the track
//   (2, 4, N: forced channels, kept as given), < 0 clears it, 0 does nothing (unk). A number no
//   region shows is recorded as misuse (REAPER presumably ignores it: unk; a caller that passes
//   a place instead of a number shows this way). The ticks belong to the region: they go with it,
//   come back with an undo point and are written to the project file; EnumRegionRenderMatrix
//   lists them in track order (unk), leaving out tracks no longer in the project.
// - The tempo map is one tempo and time signature (the project's first; changes are not
//   modelled), default 120 BPM 4/4 (REAPER's defaults). TimeMap_QNToMeasures returns the
//   measure counted from 0 (unk) and the measure's QN bounds.
// - The grid: GetSetProjectGrid's division in whole notes (0.25 = quarter note, doc), default
//   0.25; swing mode 3 = the measure grid (doc). Its return value ("grid configuration flags",
//   doc) is 0 here.
// - Extended state (SetProjExtState/GetProjExtState) lives with the project and is written to
//   its file (doc), not into undo points (inf). An empty value deletes the key, an empty key all
//   keys of that extname (doc). GetProjExtState copies at most size-1 bytes and returns the
//   value's length (doc: "returns length"; with a short buffer unk: the full length).
#include <map>
#include <string>
#include <vector>

namespace reaper_sim {

struct MarkerState {
  std::string guid;
  bool region = false;
  double start = 0;
  double end = 0;  // = start for a marker
  std::string name;
  int number = 0;  // the number REAPER shows, from 1
  int color = 0;
  bool selected = false;
  std::map<std::string, int> render_tracks;  // a region's render matrix: track GUID -> flag
  bool operator==(const MarkerState&) const = default;
};

struct TempoGrid {
  double bpm = 120;
  int num = 4;
  int denom = 4;
  double division = 0.25;  // whole notes
  int swing_mode = 0;
  double swing = 0;
  bool operator==(const TempoGrid&) const = default;
};

using ExtState = std::map<std::string, std::map<std::string, std::string>>;

}  // namespace reaper_sim
