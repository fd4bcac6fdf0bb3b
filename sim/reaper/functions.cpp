#include "functions.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "host.h"

namespace reaper_sim {

int Impl::ShowMessageBox(const char* msg, const char* title, int type) {
  Host::current().require_main_thread("ShowMessageBox");
  return Host::current().on_message_box(msg, title, type);
}

void Impl::ShowConsoleMsg(const char* msg) {
  Host::current().require_main_thread("ShowConsoleMsg");
  Host::current().on_console(msg);
}

const char* Impl::GetAppVersion() {
  Host::current().require_main_thread("GetAppVersion");
  return Host::current().options().app_version.c_str();
}

const char* Impl::GetResourcePath() {
  Host::current().require_main_thread("GetResourcePath");
  const auto& path = Host::current().options().resource_path;
  return path ? path->c_str() : nullptr;
}

HWND Impl::GetMainHwnd() {
  Host::current().require_main_thread("GetMainHwnd");
  return Host::current().main_window();
}

// NULL unless a project load shows the splash (doc).
HWND Impl::Splash_GetWnd() {
  Host::current().require_main_thread("Splash_GetWnd");
  return Host::current().splash_window();
}

// Adds the Extensions menu, which REAPER then builds and hands to the menu hooks. Its return
// value is not documented (unk): true.
bool Impl::AddExtensionsMainMenu() {
  Host::current().require_main_thread("AddExtensionsMainMenu");
  Host::current().menus().request_extensions();
  return true;
}

double Impl::GetSetProjectInfo(ReaProject* project, const char* desc, double value, bool is_set) {
  Host::current().require_main_thread("GetSetProjectInfo");
  return Host::current().renderer().GetSetProjectInfo(project, desc, value, is_set);
}

bool Impl::GetSetProjectInfo_String(ReaProject* project, const char* desc, char* valuestrNeedBig, bool is_set) {
  Host::current().require_main_thread("GetSetProjectInfo_String");
  return Host::current().renderer().GetSetProjectInfo_String(project, desc, valuestrNeedBig, is_set);
}

void Impl::Main_OnCommand(int command, int flag) {
  Host::current().require_main_thread("Main_OnCommand");
  Host::current().run_command(command, flag);
}

// "_" + idStr gives a registered action's id (doc); a number gives itself when it names a
// built-in or registered action; anything else 0 (treated as "unknown" by callers; code).
int Impl::NamedCommandLookup(const char* command_name) {
  Host& host = Host::current();
  host.require_main_thread("NamedCommandLookup");
  const std::string name = command_name != nullptr ? command_name : "";
  if (name.starts_with("_")) {
    const ActionInfo* action = host.action(name.substr(1));
    return action != nullptr ? action->id : 0;
  }
  if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos) return 0;
  const int id = std::stoi(name);
  return Model::builtin_command_name(id) != nullptr || host.action(id) != nullptr ? id : 0;
}

// The action's name in the main section (NULL section = main; code). Unknown ids give NULL
// (unk; a caller has to cope with either NULL or "").
const char* Impl::kbd_getTextFromCmd(int cmd, KbdSectionInfo* /*section*/) {
  Host& host = Host::current();
  host.require_main_thread("kbd_getTextFromCmd");
  if (const ActionInfo* action = host.action(cmd)) return action->name.c_str();
  return Model::builtin_command_name(cmd);
}

namespace {

Model& model(const char* function) {
  Host::current().require_main_thread(function);
  return Host::current().model();
}

}  // namespace

PCM_source* Impl::PCM_Source_CreateFromFile(const char* filename) {
  return model("PCM_Source_CreateFromFile").PCM_Source_CreateFromFile(filename);
}
void Impl::PCM_Source_Destroy(PCM_source* src) { model("PCM_Source_Destroy").PCM_Source_Destroy(src); }
double Impl::GetMediaSourceLength(PCM_source* source, bool* lengthIsQNOut) {
  return model("GetMediaSourceLength").GetMediaSourceLength(source, lengthIsQNOut);
}
MediaItem* Impl::AddMediaItemToTrack(MediaTrack* tr) { return model("AddMediaItemToTrack").AddMediaItemToTrack(tr); }
MediaItem_Take* Impl::AddTakeToMediaItem(MediaItem* item) {
  return model("AddTakeToMediaItem").AddTakeToMediaItem(item);
}
bool Impl::DeleteTrackMediaItem(MediaTrack* tr, MediaItem* it) {
  return model("DeleteTrackMediaItem").DeleteTrackMediaItem(tr, it);
}
bool Impl::SetMediaItemTake_Source(MediaItem_Take* take, PCM_source* source) {
  return model("SetMediaItemTake_Source").SetMediaItemTake_Source(take, source);
}
int Impl::TakeFX_GetCount(MediaItem_Take* take) { return model("TakeFX_GetCount").TakeFX_GetCount(take); }
bool Impl::TakeFX_GetEnabled(MediaItem_Take* take, int fx) {
  return model("TakeFX_GetEnabled").TakeFX_GetEnabled(take, fx);
}
bool Impl::TakeFX_GetOffline(MediaItem_Take* take, int fx) {
  return model("TakeFX_GetOffline").TakeFX_GetOffline(take, fx);
}
bool Impl::GetSetMediaItemTakeInfo_String(MediaItem_Take* tk, const char* parmname, char* stringNeedBig,
                                          bool setNewValue) {
  return model("GetSetMediaItemTakeInfo_String")
      .GetSetMediaItemTakeInfo_String(tk, parmname, stringNeedBig, setNewValue);
}
bool Impl::GetSetMediaItemInfo_String(MediaItem* item, const char* parmname, char* stringNeedBig, bool setNewValue) {
  return model("GetSetMediaItemInfo_String").GetSetMediaItemInfo_String(item, parmname, stringNeedBig, setNewValue);
}
bool Impl::SetMediaItemTakeInfo_Value(MediaItem_Take* take, const char* parmname, double newvalue) {
  return model("SetMediaItemTakeInfo_Value").SetMediaItemTakeInfo_Value(take, parmname, newvalue);
}
double Impl::GetMediaItemTakeInfo_Value(MediaItem_Take* take, const char* parmname) {
  return model("GetMediaItemTakeInfo_Value").GetMediaItemTakeInfo_Value(take, parmname);
}
bool Impl::SetMediaItemInfo_Value(MediaItem* item, const char* parmname, double newvalue) {
  return model("SetMediaItemInfo_Value").SetMediaItemInfo_Value(item, parmname, newvalue);
}
double Impl::GetMediaItemInfo_Value(MediaItem* item, const char* parmname) {
  return model("GetMediaItemInfo_Value").GetMediaItemInfo_Value(item, parmname);
}
void Impl::SetMediaItemSelected(MediaItem* item, bool selected) {
  model("SetMediaItemSelected").SetMediaItemSelected(item, selected);
}
void Impl::SelectAllMediaItems(ReaProject* proj, bool selected) {
  model("SelectAllMediaItems").SelectAllMediaItems(proj, selected);
}
MediaTrack* Impl::GetSelectedTrack(ReaProject* proj, int seltrackidx) {
  return model("GetSelectedTrack").GetSelectedTrack(proj, seltrackidx);
}
double Impl::GetMediaTrackInfo_Value(MediaTrack* tr, const char* parmname) {
  return model("GetMediaTrackInfo_Value").GetMediaTrackInfo_Value(tr, parmname);
}
int Impl::CountTracks(ReaProject* projOptional) { return model("CountTracks").CountTracks(projOptional); }
void Impl::InsertTrackAtIndex(int idx, bool wantDefaults) {
  model("InsertTrackAtIndex").InsertTrackAtIndex(idx, wantDefaults);
}
MediaTrack* Impl::GetTrack(ReaProject* proj, int trackidx) { return model("GetTrack").GetTrack(proj, trackidx); }
double Impl::GetCursorPosition() { return model("GetCursorPosition").GetCursorPosition(); }
void Impl::SetEditCurPos(double time, bool moveview, bool seekplay) {
  model("SetEditCurPos").SetEditCurPos(time, moveview, seekplay);
}
void Impl::Undo_BeginBlock2(ReaProject* proj) { model("Undo_BeginBlock2").Undo_BeginBlock2(proj); }
void Impl::Undo_EndBlock2(ReaProject* proj, const char* descchange, int extraflags) {
  model("Undo_EndBlock2").Undo_EndBlock2(proj, descchange, extraflags);
}
void Impl::PreventUIRefresh(int prevent_count) { model("PreventUIRefresh").PreventUIRefresh(prevent_count); }
void Impl::UpdateArrange() { model("UpdateArrange").UpdateArrange(); }
ReaProject* Impl::EnumProjects(int idx, char* projfnOutOptional, int projfnOutOptional_sz) {
  return model("EnumProjects").EnumProjects(idx, projfnOutOptional, projfnOutOptional_sz);
}
void Impl::GetProjectPathEx(ReaProject* proj, char* bufOut, int bufOut_sz) {
  model("GetProjectPathEx").GetProjectPathEx(proj, bufOut, bufOut_sz);
}
int Impl::CountSelectedMediaItems(ReaProject* proj) {
  return model("CountSelectedMediaItems").CountSelectedMediaItems(proj);
}
MediaItem* Impl::GetSelectedMediaItem(ReaProject* proj, int selitem) {
  return model("GetSelectedMediaItem").GetSelectedMediaItem(proj, selitem);
}
MediaItem_Take* Impl::GetActiveTake(MediaItem* item) { return model("GetActiveTake").GetActiveTake(item); }
bool Impl::TakeIsMIDI(MediaItem_Take* take) { return model("TakeIsMIDI").TakeIsMIDI(take); }
PCM_source* Impl::GetMediaItemTake_Source(MediaItem_Take* take) {
  return model("GetMediaItemTake_Source").GetMediaItemTake_Source(take);
}
PCM_source* Impl::GetMediaSourceParent(PCM_source* src) {
  return model("GetMediaSourceParent").GetMediaSourceParent(src);
}
void Impl::GetMediaSourceFileName(PCM_source* source, char* filenamebufOut, int filenamebufOut_sz) {
  model("GetMediaSourceFileName").GetMediaSourceFileName(source, filenamebufOut, filenamebufOut_sz);
}
bool Impl::PCM_Source_GetSectionInfo(PCM_source* src, double* offsOut, double* lenOut, bool* revOut) {
  return model("PCM_Source_GetSectionInfo").PCM_Source_GetSectionInfo(src, offsOut, lenOut, revOut);
}
void Impl::GetSet_LoopTimeRange2(ReaProject* proj, bool isSet, bool isLoop, double* startOut, double* endOut,
                                 bool allowautoseek) {
  model("GetSet_LoopTimeRange2").GetSet_LoopTimeRange2(proj, isSet, isLoop, startOut, endOut, allowautoseek);
}
bool Impl::ValidatePtr2(ReaProject* proj, void* pointer, const char* ctypename) {
  return model("ValidatePtr2").ValidatePtr2(proj, pointer, ctypename);
}
int Impl::CountMediaItems(ReaProject* proj) { return model("CountMediaItems").CountMediaItems(proj); }
MediaItem* Impl::GetMediaItem(ReaProject* proj, int itemidx) {
  return model("GetMediaItem").GetMediaItem(proj, itemidx);
}
MediaTrack* Impl::GetMediaItem_Track(MediaItem* item) { return model("GetMediaItem_Track").GetMediaItem_Track(item); }
bool Impl::IsMediaItemSelected(MediaItem* item) { return model("IsMediaItemSelected").IsMediaItemSelected(item); }
void Impl::SetOnlyTrackSelected(MediaTrack* track) { model("SetOnlyTrackSelected").SetOnlyTrackSelected(track); }
bool Impl::GetSetMediaTrackInfo_String(MediaTrack* tr, const char* parmname, char* stringNeedBig, bool setNewValue) {
  return model("GetSetMediaTrackInfo_String").GetSetMediaTrackInfo_String(tr, parmname, stringNeedBig, setNewValue);
}
void Impl::SetTrackSelected(MediaTrack* track, bool selected) {
  model("SetTrackSelected").SetTrackSelected(track, selected);
}
bool Impl::GetItemStateChunk(MediaItem* item, char* strNeedBig, int strNeedBig_sz, bool isundoOptional) {
  return model("GetItemStateChunk").GetItemStateChunk(item, strNeedBig, strNeedBig_sz, isundoOptional);
}
bool Impl::SetItemStateChunk(MediaItem* item, const char* str, bool isundoOptional) {
  return model("SetItemStateChunk").SetItemStateChunk(item, str, isundoOptional);
}
void Impl::DeleteTrack(MediaTrack* tr) { model("DeleteTrack").DeleteTrack(tr); }
// A load shows the splash, even a quick one.
void Impl::Main_openProject(const char* name) {
  Model& m = model("Main_openProject");
  Host::current().load_project([&] { m.Main_openProject(name); }, std::chrono::milliseconds(0));
}
const char* Impl::Undo_CanUndo2(ReaProject* proj) { return model("Undo_CanUndo2").Undo_CanUndo2(proj); }
int Impl::Undo_DoUndo2(ReaProject* proj) { return model("Undo_DoUndo2").Undo_DoUndo2(proj); }
int Impl::Undo_DoRedo2(ReaProject* proj) { return model("Undo_DoRedo2").Undo_DoRedo2(proj); }
int Impl::GetProjectStateChangeCount(ReaProject* proj) {
  return model("GetProjectStateChangeCount").GetProjectStateChangeCount(proj);
}
int Impl::CountTakes(MediaItem* item) { return model("CountTakes").CountTakes(item); }
MediaItem_Take* Impl::GetTake(MediaItem* item, int takeidx) { return model("GetTake").GetTake(item, takeidx); }
int Impl::PCM_Source_BuildPeaks(PCM_source* src, int mode) {
  return model("PCM_Source_BuildPeaks").PCM_Source_BuildPeaks(src, mode);
}
void Impl::UpdateItemInProject(MediaItem* item) { model("UpdateItemInProject").UpdateItemInProject(item); }
void Impl::UpdateTimeline() { model("UpdateTimeline").UpdateTimeline(); }
void Impl::GetSet_ArrangeView2(ReaProject* proj, bool isSet, int screen_x_start, int screen_x_end,
                               double* start_timeInOut, double* end_timeInOut) {
  model("GetSet_ArrangeView2")
      .GetSet_ArrangeView2(proj, isSet, screen_x_start, screen_x_end, start_timeInOut, end_timeInOut);
}
int Impl::EnumProjectMarkers3(ReaProject* proj, int idx, bool* isrgnOut, double* posOut, double* rgnendOut,
                              const char** nameOut, int* markrgnindexnumberOut, int* colorOut) {
  return model("EnumProjectMarkers3")
      .EnumProjectMarkers3(proj, idx, isrgnOut, posOut, rgnendOut, nameOut, markrgnindexnumberOut, colorOut);
}
int Impl::GetNumRegionsOrMarkers(ReaProject* proj) {
  return model("GetNumRegionsOrMarkers").GetNumRegionsOrMarkers(proj);
}
ProjectMarker* Impl::GetRegionOrMarker(ReaProject* proj, int index, const char* guidStr) {
  return model("GetRegionOrMarker").GetRegionOrMarker(proj, index, guidStr);
}
double Impl::GetRegionOrMarkerInfo_Value(ReaProject* proj, ProjectMarker* regionOrMarker, const char* parameterName) {
  return model("GetRegionOrMarkerInfo_Value").GetRegionOrMarkerInfo_Value(proj, regionOrMarker, parameterName);
}
int Impl::GetSetProjectGrid(ReaProject* project, bool set, double* divisionInOutOptional, int* swingmodeInOutOptional,
                            double* swingamtInOutOptional) {
  return model("GetSetProjectGrid")
      .GetSetProjectGrid(project, set, divisionInOutOptional, swingmodeInOutOptional, swingamtInOutOptional);
}
double Impl::TimeMap2_timeToQN(ReaProject* proj, double tpos) {
  return model("TimeMap2_timeToQN").TimeMap2_timeToQN(proj, tpos);
}
double Impl::TimeMap2_QNToTime(ReaProject* proj, double qn) {
  return model("TimeMap2_QNToTime").TimeMap2_QNToTime(proj, qn);
}
int Impl::TimeMap_QNToMeasures(ReaProject* proj, double qn, double* qnMeasureStartOutOptional,
                               double* qnMeasureEndOutOptional) {
  return model("TimeMap_QNToMeasures")
      .TimeMap_QNToMeasures(proj, qn, qnMeasureStartOutOptional, qnMeasureEndOutOptional);
}
int Impl::GetProjExtState(ReaProject* proj, const char* extname, const char* key, char* valOutNeedBig,
                          int valOutNeedBig_sz) {
  return model("GetProjExtState").GetProjExtState(proj, extname, key, valOutNeedBig, valOutNeedBig_sz);
}
int Impl::SetProjExtState(ReaProject* proj, const char* extname, const char* key, const char* value) {
  return model("SetProjExtState").SetProjExtState(proj, extname, key, value);
}
double Impl::CalculateNormalization(PCM_source* source, int normalizeTo, double normalizeTarget, double normalizeStart,
                                    double normalizeEnd) {
  return model("CalculateNormalization")
      .CalculateNormalization(source, normalizeTo, normalizeTarget, normalizeStart, normalizeEnd);
}
int Impl::AddProjectMarker2(ReaProject* proj, bool isrgn, double pos, double rgnend, const char* name, int wantidx,
                            int color) {
  return model("AddProjectMarker2").AddProjectMarker2(proj, isrgn, pos, rgnend, name, wantidx, color);
}
bool Impl::SetProjectMarkerByIndex2(ReaProject* proj, int markrgnidx, bool isrgn, double pos, double rgnend,
                                    int IDnumber, const char* name, int color, int flags) {
  return model("SetProjectMarkerByIndex2")
      .SetProjectMarkerByIndex2(proj, markrgnidx, isrgn, pos, rgnend, IDnumber, name, color, flags);
}
bool Impl::GetSetRegionOrMarkerInfo_String(ReaProject* proj, ProjectMarker* regionOrMarker, const char* parameterName,
                                           char* stringNeedBig, bool setNewValue) {
  return model("GetSetRegionOrMarkerInfo_String")
      .GetSetRegionOrMarkerInfo_String(proj, regionOrMarker, parameterName, stringNeedBig, setNewValue);
}
bool Impl::SetProjectMarker4(ReaProject* proj, int markrgnindexnumber, bool isrgn, double pos, double rgnend,
                             const char* name, int color, int flags) {
  return model("SetProjectMarker4").SetProjectMarker4(proj, markrgnindexnumber, isrgn, pos, rgnend, name, color, flags);
}
void Impl::SetRegionRenderMatrix(ReaProject* proj, int regionindex, MediaTrack* track, int flag) {
  model("SetRegionRenderMatrix").SetRegionRenderMatrix(proj, regionindex, track, flag);
}
int Impl::ColorToNative(int r, int g, int b) { return model("ColorToNative").ColorToNative(r, g, b); }
bool Impl::SetMediaTrackInfo_Value(MediaTrack* tr, const char* parmname, double newvalue) {
  return model("SetMediaTrackInfo_Value").SetMediaTrackInfo_Value(tr, parmname, newvalue);
}
int Impl::SetTakeMarker(MediaItem_Take* take, int idx, const char* nameIn, double* srcposInOptional,
                        int* colorInOptional) {
  return model("SetTakeMarker").SetTakeMarker(take, idx, nameIn, srcposInOptional, colorInOptional);
}
int Impl::GetMediaFileMetadata(PCM_source* mediaSource, const char* identifier, char* bufOutNeedBig,
                               int bufOutNeedBig_sz) {
  return model("GetMediaFileMetadata").GetMediaFileMetadata(mediaSource, identifier, bufOutNeedBig, bufOutNeedBig_sz);
}
int Impl::GetMediaSourceSampleRate(PCM_source* source) {
  return model("GetMediaSourceSampleRate").GetMediaSourceSampleRate(source);
}
double Impl::GetProjectTimeOffset(ReaProject* proj, bool rndframe) {
  return model("GetProjectTimeOffset").GetProjectTimeOffset(proj, rndframe);
}
void Impl::SetActiveTake(MediaItem_Take* take) { model("SetActiveTake").SetActiveTake(take); }
void Impl::GetProjectName(ReaProject* proj, char* bufOut, int bufOut_sz) {
  model("GetProjectName").GetProjectName(proj, bufOut, bufOut_sz);
}

namespace {

#define SIM_INDEX(ret, name, params) index_##name,
enum FunctionIndex {
  TAVREL_HOST_REQUIRED(SIM_INDEX) TAVREL_HOST_OPTIONAL(SIM_INDEX) TAVREL_HOST_REGISTRATION(SIM_INDEX)
};
#undef SIM_INDEX

#define SIM_NAME(ret, name, params) #name,
constexpr const char* kNames[] = {TAVREL_HOST_REQUIRED(SIM_NAME) TAVREL_HOST_OPTIONAL(SIM_NAME)
                                      TAVREL_HOST_REGISTRATION(SIM_NAME)};
#undef SIM_NAME

[[noreturn]] void not_built(const char* name) {
  std::fprintf(stderr, "reaper_sim: the extension called %s, which this stand-in does not implement yet\n", name);
  std::fflush(stderr);
  std::abort();
}

template <int Index, class Signature>
struct NotBuilt;

template <int Index, class R, class... Args>
struct NotBuilt<Index, R(Args...)> {
  static R call(Args...) { not_built(kNames[Index]); }
};

#define SIM_HAS(ret, name, params) \
  template <class I>               \
  concept has_##name = requires {  \
    &I::name;                      \
  };
TAVREL_HOST_REQUIRED(SIM_HAS)
TAVREL_HOST_OPTIONAL(SIM_HAS)
TAVREL_HOST_REGISTRATION(SIM_HAS)
#undef SIM_HAS

template <class I>
std::map<std::string, void*> registry_of() {
  std::map<std::string, void*> out;
#define SIM_REGISTER(ret, name, params)                                                            \
  if constexpr (has_##name<I>) {                                                                   \
    static_assert(std::is_same_v<decltype(&I::name), ret(*) params>, #name " has the wrong type"); \
    out.emplace(#name, reinterpret_cast<void*>(&I::name));                                         \
  } else {                                                                                         \
    out.emplace(#name, reinterpret_cast<void*>(&NotBuilt<index_##name, ret params>::call));        \
  }
  TAVREL_HOST_REQUIRED(SIM_REGISTER)
  TAVREL_HOST_OPTIONAL(SIM_REGISTER)
  TAVREL_HOST_REGISTRATION(SIM_REGISTER)
#undef SIM_REGISTER
  return out;
}

}  // namespace

std::map<std::string, void*> build_registry() { return registry_of<Impl>(); }

}  // namespace reaper_sim
