#pragma once
// Every host function the extension uses, written once. X(return type, name, parameters).
// The order is the binding order: with several missing, the first one is the one reported.
// The typed tables, the binding and the stand-in host's registry are all generated from here.
#include "api/reaper_abi.h"

// clang-format off
#define TAVREL_HOST_REQUIRED(X) \
  X(PCM_source*, PCM_Source_CreateFromFile, (const char* filename)) \
  X(void, PCM_Source_Destroy, (PCM_source* src)) \
  X(double, GetMediaSourceLength, (PCM_source* source, bool* lengthIsQNOut)) \
  X(MediaItem*, AddMediaItemToTrack, (MediaTrack* tr)) \
  X(MediaItem_Take*, AddTakeToMediaItem, (MediaItem* item)) \
  X(bool, DeleteTrackMediaItem, (MediaTrack* tr, MediaItem* it)) \
  X(bool, SetMediaItemTake_Source, (MediaItem_Take* take, PCM_source* source)) \
  X(bool, GetSetMediaItemTakeInfo_String, (MediaItem_Take* tk, const char* parmname, char* stringNeedBig, bool setNewValue)) \
  X(bool, GetSetMediaItemInfo_String, (MediaItem* item, const char* parmname, char* stringNeedBig, bool setNewValue)) \
  X(bool, SetMediaItemTakeInfo_Value, (MediaItem_Take* take, const char* parmname, double newvalue)) \
  X(double, GetMediaItemTakeInfo_Value, (MediaItem_Take* take, const char* parmname)) \
  X(bool, SetMediaItemInfo_Value, (MediaItem* item, const char* parmname, double newvalue)) \
  X(double, GetMediaItemInfo_Value, (MediaItem* item, const char* parmname)) \
  X(void, SetMediaItemSelected, (MediaItem* item, bool selected)) \
  X(void, SelectAllMediaItems, (ReaProject* proj, bool selected)) \
  X(MediaTrack*, GetSelectedTrack, (ReaProject* proj, int seltrackidx)) \
  X(double, GetMediaTrackInfo_Value, (MediaTrack* tr, const char* parmname)) \
  X(int, CountTracks, (ReaProject* projOptional)) \
  X(void, InsertTrackAtIndex, (int idx, bool wantDefaults)) \
  X(MediaTrack*, GetTrack, (ReaProject* proj, int trackidx)) \
  X(double, GetCursorPosition, ()) \
  X(void, SetEditCurPos, (double time, bool moveview, bool seekplay)) \
  X(void, Undo_BeginBlock2, (ReaProject* proj)) \
  X(void, Undo_EndBlock2, (ReaProject* proj, const char* descchange, int extraflags)) \
  X(void, PreventUIRefresh, (int prevent_count)) \
  X(void, UpdateArrange, ()) \
  X(ReaProject*, EnumProjects, (int idx, char* projfnOutOptional, int projfnOutOptional_sz)) \
  X(void, GetProjectPathEx, (ReaProject* proj, char* bufOut, int bufOut_sz)) \
  X(void, Main_OnCommand, (int command, int flag)) \
  X(int, NamedCommandLookup, (const char* command_name)) \
  X(int, CountSelectedMediaItems, (ReaProject* proj)) \
  X(MediaItem*, GetSelectedMediaItem, (ReaProject* proj, int selitem)) \
  X(MediaItem_Take*, GetActiveTake, (MediaItem* item)) \
  X(bool, TakeIsMIDI, (MediaItem_Take* take)) \
  X(PCM_source*, GetMediaItemTake_Source, (MediaItem_Take* take)) \
  X(PCM_source*, GetMediaSourceParent, (PCM_source* src)) \
  X(void, GetMediaSourceFileName, (PCM_source* source, char* filenamebufOut, int filenamebufOut_sz)) \
  X(bool, PCM_Source_GetSectionInfo, (PCM_source* src, double* offsOut, double* lenOut, bool* revOut)) \
  X(void, GetSet_LoopTimeRange2, (ReaProject* proj, bool isSet, bool isLoop, double* startOut, double* endOut, bool allowautoseek)) \
  X(int, TakeFX_GetCount, (MediaItem_Take* take)) \
  X(bool, TakeFX_GetEnabled, (MediaItem_Take* take, int fx)) \
  X(bool, TakeFX_GetOffline, (MediaItem_Take* take, int fx)) \
  X(double, GetSetProjectInfo, (ReaProject* project, const char* desc, double value, bool is_set)) \
  X(bool, GetSetProjectInfo_String, (ReaProject* project, const char* desc, char* valuestrNeedBig, bool is_set)) \
  X(bool, ValidatePtr2, (ReaProject* proj, void* pointer, const char* ctypename)) \
  X(int, ShowMessageBox, (const char* msg, const char* title, int type)) \
  X(void, ShowConsoleMsg, (const char* msg)) \
  X(const char*, GetAppVersion, ()) \
  X(const char*, GetResourcePath, ()) \
  X(int, CountMediaItems, (ReaProject* proj)) \
  X(MediaItem*, GetMediaItem, (ReaProject* proj, int itemidx)) \
  X(MediaTrack*, GetMediaItem_Track, (MediaItem* item)) \
  X(bool, IsMediaItemSelected, (MediaItem* item)) \
  X(void, SetOnlyTrackSelected, (MediaTrack* track)) \
  X(void, DeleteTrack, (MediaTrack* tr)) \
  X(void, Main_openProject, (const char* name)) \
  X(const char*, kbd_getTextFromCmd, (int cmd, KbdSectionInfo* section))

#define TAVREL_HOST_OPTIONAL(X) \
  X(const char*, Undo_CanUndo2, (ReaProject* proj)) \
  X(int, Undo_DoUndo2, (ReaProject* proj)) \
  X(int, Undo_DoRedo2, (ReaProject* proj)) \
  X(int, GetProjectStateChangeCount, (ReaProject* proj)) \
  X(int, CountTakes, (MediaItem* item)) \
  X(MediaItem_Take*, GetTake, (MediaItem* item, int takeidx)) \
  X(HWND, GetMainHwnd, ()) \
  X(int, PCM_Source_BuildPeaks, (PCM_source* src, int mode)) \
  X(void, UpdateItemInProject, (MediaItem* item)) \
  X(void, UpdateTimeline, ()) \
  X(HWND, Splash_GetWnd, ()) \
  X(void, GetSet_ArrangeView2, (ReaProject* proj, bool isSet, int screen_x_start, int screen_x_end, double* start_timeInOut, double* end_timeInOut)) \
  X(int, EnumProjectMarkers3, (ReaProject* proj, int idx, bool* isrgnOut, double* posOut, double* rgnendOut, const char** nameOut, int* markrgnindexnumberOut, int* colorOut)) \
  X(int, GetNumRegionsOrMarkers, (ReaProject* proj)) \
  X(ProjectMarker*, GetRegionOrMarker, (ReaProject* proj, int index, const char* guidStr)) \
  X(double, GetRegionOrMarkerInfo_Value, (ReaProject* proj, ProjectMarker* regionOrMarker, const char* parameterName)) \
  X(int, GetSetProjectGrid, (ReaProject* project, bool set, double* divisionInOutOptional, int* swingmodeInOutOptional, double* swingamtInOutOptional)) \
  X(double, TimeMap2_timeToQN, (ReaProject* proj, double tpos)) \
  X(double, TimeMap2_QNToTime, (ReaProject* proj, double qn)) \
  X(int, TimeMap_QNToMeasures, (ReaProject* proj, double qn, double* qnMeasureStartOutOptional, double* qnMeasureEndOutOptional)) \
  X(int, GetProjExtState, (ReaProject* proj, const char* extname, const char* key, char* valOutNeedBig, int valOutNeedBig_sz)) \
  X(int, SetProjExtState, (ReaProject* proj, const char* extname, const char* key, const char* value)) \
  X(double, CalculateNormalization, (PCM_source* source, int normalizeTo, double normalizeTarget, double normalizeStart, double normalizeEnd)) \
  X(bool, GetSetMediaTrackInfo_String, (MediaTrack* tr, const char* parmname, char* stringNeedBig, bool setNewValue)) \
  X(void, SetTrackSelected, (MediaTrack* track, bool selected)) \
  X(bool, GetItemStateChunk, (MediaItem* item, char* strNeedBig, int strNeedBig_sz, bool isundoOptional)) \
  X(bool, SetItemStateChunk, (MediaItem* item, const char* str, bool isundoOptional)) \
  TAVREL_HOST_OPTIONAL_LIBRARY(X)

// What the library's data needs (colours, track names, take markers, time references, a region
// per sound and its render matrix): without one, the addition that needs it is left out with a
// warning.
#define TAVREL_HOST_OPTIONAL_LIBRARY(X) \
  X(int, ColorToNative, (int r, int g, int b)) \
  X(bool, SetMediaTrackInfo_Value, (MediaTrack* tr, const char* parmname, double newvalue)) \
  X(int, SetTakeMarker, (MediaItem_Take* take, int idx, const char* nameIn, double* srcposInOptional, int* colorInOptional)) \
  X(int, GetMediaFileMetadata, (PCM_source* mediaSource, const char* identifier, char* bufOutNeedBig, int bufOutNeedBig_sz)) \
  X(int, GetMediaSourceSampleRate, (PCM_source* source)) \
  X(double, GetProjectTimeOffset, (ReaProject* proj, bool rndframe)) \
  X(int, AddProjectMarker2, (ReaProject* proj, bool isrgn, double pos, double rgnend, const char* name, int wantidx, int color)) \
  X(bool, SetProjectMarkerByIndex2, (ReaProject* proj, int markrgnidx, bool isrgn, double pos, double rgnend, int IDnumber, const char* name, int color, int flags)) \
  X(bool, SetProjectMarker4, (ReaProject* proj, int markrgnindexnumber, bool isrgn, double pos, double rgnend, const char* name, int color, int flags)) \
  X(bool, GetSetRegionOrMarkerInfo_String, (ReaProject* proj, ProjectMarker* regionOrMarker, const char* parameterName, char* stringNeedBig, bool setNewValue)) \
  X(void, SetRegionRenderMatrix, (ReaProject* proj, int regionindex, MediaTrack* track, int flag))

// Looked up with GetFunc beside Register; may be absent.
#define TAVREL_HOST_REGISTRATION(X) \
  X(bool, AddExtensionsMainMenu, ())
// clang-format on
