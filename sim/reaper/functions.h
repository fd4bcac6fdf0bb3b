#pragma once
// The host functions the stand-in implements. Each has exactly the type the extension
// declares (checked where the registry is built); the ones not yet implemented here are
// served by a function that reports the call and aborts, so a test can never pass by
// calling into a host function that does nothing.
#include "api/host_functions.h"

namespace reaper_sim {

struct Impl {
  static int ShowMessageBox(const char* msg, const char* title, int type);
  static void ShowConsoleMsg(const char* msg);
  static const char* GetAppVersion();
  static const char* GetResourcePath();
  static HWND GetMainHwnd();
  static HWND Splash_GetWnd();
  static bool AddExtensionsMainMenu();
  static void Main_OnCommand(int command, int flag);
  static int NamedCommandLookup(const char* command_name);
  static const char* kbd_getTextFromCmd(int cmd, KbdSectionInfo* section);
  static double GetSetProjectInfo(ReaProject* project, const char* desc, double value, bool is_set);
  static bool GetSetProjectInfo_String(ReaProject* project, const char* desc, char* valuestrNeedBig, bool is_set);

  // The project model (model.h).
  static PCM_source* PCM_Source_CreateFromFile(const char* filename);
  static void PCM_Source_Destroy(PCM_source* src);
  static double GetMediaSourceLength(PCM_source* source, bool* lengthIsQNOut);
  static MediaItem* AddMediaItemToTrack(MediaTrack* tr);
  static MediaItem_Take* AddTakeToMediaItem(MediaItem* item);
  static bool DeleteTrackMediaItem(MediaTrack* tr, MediaItem* it);
  static bool SetMediaItemTake_Source(MediaItem_Take* take, PCM_source* source);
  static int TakeFX_GetCount(MediaItem_Take* take);
  static bool TakeFX_GetEnabled(MediaItem_Take* take, int fx);
  static bool TakeFX_GetOffline(MediaItem_Take* take, int fx);
  static bool GetSetMediaItemTakeInfo_String(MediaItem_Take* tk, const char* parmname, char* stringNeedBig,
                                             bool setNewValue);
  static bool GetSetMediaItemInfo_String(MediaItem* item, const char* parmname, char* stringNeedBig, bool setNewValue);
  static bool SetMediaItemTakeInfo_Value(MediaItem_Take* take, const char* parmname, double newvalue);
  static double GetMediaItemTakeInfo_Value(MediaItem_Take* take, const char* parmname);
  static bool SetMediaItemInfo_Value(MediaItem* item, const char* parmname, double newvalue);
  static double GetMediaItemInfo_Value(MediaItem* item, const char* parmname);
  static void SetMediaItemSelected(MediaItem* item, bool selected);
  static void SelectAllMediaItems(ReaProject* proj, bool selected);
  static MediaTrack* GetSelectedTrack(ReaProject* proj, int seltrackidx);
  static double GetMediaTrackInfo_Value(MediaTrack* tr, const char* parmname);
  static int CountTracks(ReaProject* projOptional);
  static void InsertTrackAtIndex(int idx, bool wantDefaults);
  static MediaTrack* GetTrack(ReaProject* proj, int trackidx);
  static double GetCursorPosition();
  static void SetEditCurPos(double time, bool moveview, bool seekplay);
  static void Undo_BeginBlock2(ReaProject* proj);
  static void Undo_EndBlock2(ReaProject* proj, const char* descchange, int extraflags);
  static void PreventUIRefresh(int prevent_count);
  static void UpdateArrange();
  static ReaProject* EnumProjects(int idx, char* projfnOutOptional, int projfnOutOptional_sz);
  static void GetProjectPathEx(ReaProject* proj, char* bufOut, int bufOut_sz);
  static int CountSelectedMediaItems(ReaProject* proj);
  static MediaItem* GetSelectedMediaItem(ReaProject* proj, int selitem);
  static MediaItem_Take* GetActiveTake(MediaItem* item);
  static bool TakeIsMIDI(MediaItem_Take* take);
  static PCM_source* GetMediaItemTake_Source(MediaItem_Take* take);
  static PCM_source* GetMediaSourceParent(PCM_source* src);
  static void GetMediaSourceFileName(PCM_source* source, char* filenamebufOut, int filenamebufOut_sz);
  static bool PCM_Source_GetSectionInfo(PCM_source* src, double* offsOut, double* lenOut, bool* revOut);
  static void GetSet_LoopTimeRange2(ReaProject* proj, bool isSet, bool isLoop, double* startOut, double* endOut,
                                    bool allowautoseek);
  static bool ValidatePtr2(ReaProject* proj, void* pointer, const char* ctypename);
  static int CountMediaItems(ReaProject* proj);
  static MediaItem* GetMediaItem(ReaProject* proj, int itemidx);
  static MediaTrack* GetMediaItem_Track(MediaItem* item);
  static bool IsMediaItemSelected(MediaItem* item);
  static void SetOnlyTrackSelected(MediaTrack* track);
  static bool GetSetMediaTrackInfo_String(MediaTrack* tr, const char* parmname, char* stringNeedBig, bool setNewValue);
  static void SetTrackSelected(MediaTrack* track, bool selected);
  static void DeleteTrack(MediaTrack* tr);
  static void Main_openProject(const char* name);
  static const char* Undo_CanUndo2(ReaProject* proj);
  static int Undo_DoUndo2(ReaProject* proj);
  static int Undo_DoRedo2(ReaProject* proj);
  static int GetProjectStateChangeCount(ReaProject* proj);
  static int CountTakes(MediaItem* item);
  static MediaItem_Take* GetTake(MediaItem* item, int takeidx);
  static int PCM_Source_BuildPeaks(PCM_source* src, int mode);
  static void UpdateItemInProject(MediaItem* item);
  static void UpdateTimeline();
  static void GetSet_ArrangeView2(ReaProject* proj, bool isSet, int screen_x_start, int screen_x_end,
                                  double* start_timeInOut, double* end_timeInOut);
  static int EnumProjectMarkers3(ReaProject* proj, int idx, bool* isrgnOut, double* posOut, double* rgnendOut,
                                 const char** nameOut, int* markrgnindexnumberOut, int* colorOut);
  static int GetNumRegionsOrMarkers(ReaProject* proj);
  static ProjectMarker* GetRegionOrMarker(ReaProject* proj, int index, const char* guidStr);
  static double GetRegionOrMarkerInfo_Value(ReaProject* proj, ProjectMarker* regionOrMarker, const char* parameterName);
  static int GetSetProjectGrid(ReaProject* project, bool set, double* divisionInOutOptional,
                               int* swingmodeInOutOptional, double* swingamtInOutOptional);
  static double TimeMap2_timeToQN(ReaProject* proj, double tpos);
  static double TimeMap2_QNToTime(ReaProject* proj, double qn);
  static int TimeMap_QNToMeasures(ReaProject* proj, double qn, double* qnMeasureStartOutOptional,
                                  double* qnMeasureEndOutOptional);
  static int GetProjExtState(ReaProject* proj, const char* extname, const char* key, char* valOutNeedBig,
                             int valOutNeedBig_sz);
  static int SetProjExtState(ReaProject* proj, const char* extname, const char* key, const char* value);
  static double CalculateNormalization(PCM_source* source, int normalizeTo, double normalizeTarget,
                                       double normalizeStart, double normalizeEnd);
  static bool GetItemStateChunk(MediaItem* item, char* strNeedBig, int strNeedBig_sz, bool isundoOptional);
  static bool SetItemStateChunk(MediaItem* item, const char* str, bool isundoOptional);
  static int ColorToNative(int r, int g, int b);
  static bool SetMediaTrackInfo_Value(MediaTrack* tr, const char* parmname, double newvalue);
  static int SetTakeMarker(MediaItem_Take* take, int idx, const char* nameIn, double* srcposInOptional,
                           int* colorInOptional);
  static int GetMediaFileMetadata(PCM_source* mediaSource, const char* identifier, char* bufOutNeedBig,
                                  int bufOutNeedBig_sz);
  static int GetMediaSourceSampleRate(PCM_source* source);
  static double GetProjectTimeOffset(ReaProject* proj, bool rndframe);
  // Served once the extension's list names them.
  static int AddProjectMarker2(ReaProject* proj, bool isrgn, double pos, double rgnend, const char* name, int wantidx,
                               int color);
  static bool SetProjectMarkerByIndex2(ReaProject* proj, int markrgnidx, bool isrgn, double pos, double rgnend,
                                       int IDnumber, const char* name, int color, int flags);
  static bool GetSetRegionOrMarkerInfo_String(ReaProject* proj, ProjectMarker* regionOrMarker,
                                              const char* parameterName, char* stringNeedBig, bool setNewValue);
  static bool SetProjectMarker4(ReaProject* proj, int markrgnindexnumber, bool isrgn, double pos, double rgnend,
                                const char* name, int color, int flags);
  static void SetRegionRenderMatrix(ReaProject* proj, int regionindex, MediaTrack* track, int flag);
  static void SetActiveTake(MediaItem_Take* take);
  static void GetProjectName(ReaProject* proj, char* bufOut, int bufOut_sz);
};

}  // namespace reaper_sim
