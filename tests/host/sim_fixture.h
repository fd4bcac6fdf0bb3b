#pragma once
// The stand-in host without an extension: tests call the very function pointers the
// extension would get from GetFunc, typed from the extension's own list.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/host_functions.h"
#include "host.h"
#include "test_support.h"
#include "wav.h"

namespace tavrel::testing {

struct HostFunctions {
#define SIM_FIELD(ret, name, params) ret(*name) params = nullptr;
  TAVREL_HOST_REQUIRED(SIM_FIELD)
  TAVREL_HOST_OPTIONAL(SIM_FIELD)
#undef SIM_FIELD

  explicit HostFunctions(reaper_sim::Host& host) {
#define SIM_BIND(ret, name, params) name = reinterpret_cast<ret(*) params>(host.on_get_func(#name));
    TAVREL_HOST_REQUIRED(SIM_BIND)
    TAVREL_HOST_OPTIONAL(SIM_BIND)
#undef SIM_BIND
  }
};

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.model.media_dir = narrow(dir_ / L"Default Media");
    options_.automatic_timers = false;
  }
  void start() {
    host_ = std::make_unique<reaper_sim::Host>(options_);
    api_ = std::make_unique<HostFunctions>(*host_);
  }
  void TearDown() override {
    if (host_) {
      EXPECT_EQ(model().faults(), std::vector<std::string>{}) << "misuse of the host functions";
    }
    api_.reset();
    host_.reset();
  }

  reaper_sim::Host& host() { return *host_; }
  reaper_sim::Model& model() { return host_->model(); }
  const HostFunctions& api() const { return *api_; }

  // A mono 16-bit WAV of this many seconds in the test folder; its UTF-8 path.
  std::string wav(const std::wstring& name, double seconds, std::uint32_t rate = 8000) {
    const std::wstring path = dir_ / name;
    EXPECT_TRUE(tavrel::wav::write_test_wav(std::filesystem::path(path), seconds, rate).has_value());
    return narrow(path);
  }

  // An item with one take holding a source of this file, on the given track.
  MediaItem* item_with(MediaTrack* track, const std::string& file, double position) {
    MediaItem* item = api().AddMediaItemToTrack(track);
    MediaItem_Take* take = api().AddTakeToMediaItem(item);
    PCM_source* source = api().PCM_Source_CreateFromFile(file.c_str());
    EXPECT_NE(source, nullptr) << file;
    set_source(take, source);
    api().SetMediaItemInfo_Value(item, "D_POSITION", position);
    api().SetMediaItemInfo_Value(item, "D_LENGTH", api().GetMediaSourceLength(source, nullptr));
    return item;
  }

  // Gives a take its source and releases the placeholder a fresh take holds.
  void set_source(MediaItem_Take* take, PCM_source* source) {
    PCM_source* placeholder = api().GetMediaItemTake_Source(take);
    EXPECT_TRUE(api().SetMediaItemTake_Source(take, source));
    api().PCM_Source_Destroy(placeholder);
  }

  MediaTrack* add_track() {
    api().InsertTrackAtIndex(api().CountTracks(nullptr), true);
    return api().GetTrack(nullptr, api().CountTracks(nullptr) - 1);
  }

  std::string item_string(MediaItem* item, const char* key) {
    std::string buf(4096, '\0');
    if (!api().GetSetMediaItemInfo_String(item, key, buf.data(), false)) return "<none>";
    return buf.c_str();
  }
  std::string take_string(MediaItem_Take* take, const char* key) {
    std::string buf(4096, '\0');
    if (!api().GetSetMediaItemTakeInfo_String(take, key, buf.data(), false)) return "<none>";
    return buf.c_str();
  }
  void set_item_string(MediaItem* item, const char* key, std::string value) {
    EXPECT_TRUE(api().GetSetMediaItemInfo_String(item, key, value.data(), true));
  }
  void set_take_string(MediaItem_Take* take, const char* key, std::string value) {
    EXPECT_TRUE(api().GetSetMediaItemTakeInfo_String(take, key, value.data(), true));
  }

  TempDir dir_;
  reaper_sim::Options options_;

 private:
  std::unique_ptr<reaper_sim::Host> host_;
  std::unique_ptr<HostFunctions> api_;
};

}  // namespace tavrel::testing
