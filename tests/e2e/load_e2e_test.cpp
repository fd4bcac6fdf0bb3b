// Many sends, bad clients and an unload under load, end to end: reaper-sim.exe with the
// extension, real WAV files, the requests over the real pipe, and afterwards the project, the
// media folder and what the stand-in counted when it stopped.
#include <future>
#include <set>
#include <thread>

#include "send_fixture.h"
#include "support/handles.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class Load : public SendFixture {};

TEST_F(Load, AThousandSendsInARowArePlacedOnceEachAsOneUndoStepEach) {
  start();
  constexpr int kSources = 10;
  constexpr int kBatches = 10;
  constexpr int kPerBatch = 100;  // the project is cleared between batches to keep undo states small
  std::vector<std::string> sources;
  for (int i = 0; i < kSources; ++i) sources.push_back(sound(L"s" + std::to_wstring(i) + L".wav", 0.01));

  int n = 0;
  for (int batch = 0; batch < kBatches; ++batch) {
    prep({{"clear", true}, {"cursor", 0}});
    std::multiset<std::string> expected;
    for (int i = 0; i < kPerBatch; ++i, ++n) {
      const std::string id = "id-" + std::to_string(n);
      expected.insert(id);
      ASSERT_EQ(ask_text(send_request({{"ticket", id}, {"items", {{{"path", sources[n % kSources]}, {"id", id}}}}})),
                placed_answer(1))
          << "send " << n;
    }
    const json s = state();
    std::multiset<std::string> placed;
    for (const json& item : s["items"]) {
      placed.insert(item["item_ext_id"].get<std::string>());
      EXPECT_EQ(item["take_ext_id"], item["item_ext_id"]);
    }
    EXPECT_EQ(placed, expected) << "batch " << batch;
    EXPECT_EQ(s["undo_next"], "Tavrel: send");
  }

  // One copy per source, reused by every later send, each whole.
  std::vector<std::wstring> names;
  for (int i = 0; i < kSources; ++i) names.push_back(L"s" + std::to_wstring(i) + L".wav");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(files_in(media_), names);
  for (int i = 0; i < kSources; ++i) {
    EXPECT_EQ(read_file(media_ + L"\\s" + std::to_wstring(i) + L".wav"), read_file(widen(sources[i]))) << i;
  }

  const Summary summary = stop();
  EXPECT_EQ(summary.undo_points, kBatches * kPerBatch) << summary.out;
  EXPECT_EQ(summary.items, kPerBatch) << summary.out;
  EXPECT_EQ(summary.live_sources, kPerBatch) << "every source is owned by a take: " << summary.out;
  EXPECT_FALSE(summary.faults) << summary.out;
}

// All 64 sources are called kick.wav (in folders of their own, each a different length): the
// copies race for the same names in the media folder.
TEST_F(Load, SixtyFourSendsAtOnceAreAllAnsweredAndEachGetsACopyOfItsOwn) {
  start();
  constexpr int kClients = 64;
  std::vector<std::string> sources;
  for (int i = 0; i < kClients; ++i)
    sources.push_back(sound(L"f" + std::to_wstring(i) + L"\\kick.wav", 0.01 + 0.001 * i));
  prep({{"clear", true}, {"undo_point", "start"}});

  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < kClients; ++i) {
    answers.push_back(std::async(std::launch::async, [this, &sources, i] {
      tavrel_sim::ExchangeOptions options;
      options.connect_timeout = 60s;
      return ask_text(send_request({{"items", {{{"path", sources[i]}, {"id", std::to_string(i)}}}}}), options);
    }));
  }
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(answers[i].get(), placed_answer(1)) << "client " << i;

  const json s = state();
  ASSERT_EQ(s["items"].size(), static_cast<std::size_t>(kClients)) << s.dump();
  std::set<std::string> ids;
  std::set<std::string> copies;
  for (const json& item : s["items"]) {
    const std::string id = item["item_ext_id"];
    ids.insert(id);
    copies.insert(item["source"].get<std::string>());
    EXPECT_EQ(read_file(widen(item["source"].get<std::string>())), read_file(widen(sources[std::stoi(id)])))
        << "client " << id << " got " << item["source"];
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kClients));
  EXPECT_EQ(copies.size(), static_cast<std::size_t>(kClients));
  std::vector<std::wstring> names = {L"kick.wav"};
  for (int i = 2; i <= kClients; ++i) names.push_back(L"kick (" + std::to_wstring(i) + L").wav");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(files_in(media_), names);

  // One undo step per send: each undo takes exactly one item away, back to the start.
  for (int left = kClients - 1; left >= 0; --left) {
    ask({{"v", 1}, {"op", "test_command"}, {"id", 40029}});
    ASSERT_EQ(state()["items"].size(), static_cast<std::size_t>(left));
  }
  EXPECT_EQ(state()["undo_next"], "start");

  const Summary summary = stop();
  EXPECT_EQ(summary.live_sources, 0) << summary.out;
  EXPECT_FALSE(summary.faults) << summary.out;
}

// A raw client connection, retried while the endpoint puts its next instance in place.
support::UniqueFile connect_raw(const std::wstring& pipe) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    support::UniqueFile file(
        CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (file) return file;
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

bool write_bytes(HANDLE pipe, std::string_view bytes) {
  DWORD written = 0;
  return WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
}

// The server's end is gone: what it wrote can still be read, then the pipe is broken.
bool ended_by_server(HANDLE pipe) {
  for (;;) {
    DWORD waiting = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) return GetLastError() == ERROR_BROKEN_PIPE;
    if (waiting == 0) return false;  // still open
    std::string bytes(waiting, '\0');
    DWORD got = 0;
    if (!ReadFile(pipe, bytes.data(), waiting, &got, nullptr)) return GetLastError() == ERROR_BROKEN_PIPE;
  }
}

TEST_F(Load, SilentTricklingAndDeafClientsEndAtTheirDeadlinesWhileOthersAreServed) {
  start();
  const std::string kick = sound(L"kick.wav", 0.01);
  prep({{"clear", true}});

  // Connects and says nothing.
  const support::UniqueFile silent = connect_raw(sim_->pipe());
  // Sends a whole request and never reads the answer.
  const support::UniqueFile deaf = connect_raw(sim_->pipe());
  ASSERT_TRUE(silent && deaf);
  ASSERT_TRUE(write_bytes(deaf.get(), send_request({{"items", {{{"path", kick}, {"id", "deaf"}}}}}).dump() + "\n"));
  // One byte every 100 ms of a request that never ends, until the server stops taking them.
  auto trickler = std::async(std::launch::async, [pipe = connect_raw(sim_->pipe())] {
    if (!pipe || !write_bytes(pipe.get(), R"({"v":1,"op":"hello","pad":")")) return std::string("cannot start");
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(100ms);
      if (!write_bytes(pipe.get(), "a")) return std::string("ended by the server");
    }
    return std::string("never ended");
  });

  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(ask_text(send_request({{"items", {{{"path", kick}, {"id", "good-" + std::to_string(i)}}}}})),
              placed_answer(1))
        << i;
  }
  EXPECT_EQ(ask_text({{"v", 1}, {"op", "test_command"}, {"id", 0}}),
            R"({"code":"bad_request","message":"unknown command","ok":false})"
            "\n");

  EXPECT_EQ(trickler.get(), "ended by the server");
  ASSERT_TRUE(sim_->wait_log("接続の処理に失敗: the answer was not read in time"));
  const auto count = [&](std::string_view line) {
    const auto log = sim_->log();
    return std::count(log.begin(), log.end(), line);
  };
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (count("接続の処理に失敗: the request did not arrive in time") < 2 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(count("接続の処理に失敗: the request did not arrive in time"), 2) << "the silent and the trickling client";
  EXPECT_EQ(count("接続の処理に失敗: the answer was not read in time"), 1);
  EXPECT_TRUE(ended_by_server(silent.get()));
  EXPECT_TRUE(ended_by_server(deaf.get()));

  // The deaf client's send was carried out all the same.
  const json s = state();
  std::set<std::string> ids;
  for (const json& item : s["items"]) ids.insert(item["item_ext_id"].get<std::string>());
  EXPECT_EQ(ids.size(), 21u);
  EXPECT_TRUE(ids.contains("deaf"));

  const Summary summary = stop();
  EXPECT_EQ(summary.live_sources, 21) << summary.out;
  EXPECT_FALSE(summary.faults) << summary.out;
}

// REAPER unloads the extension and shuts down (lingering a while, as it does) while 50 sends
// are in flight. Each client is answered or sees the pipe close; every copy on disk is whole.
TEST_F(Load, UnloadingWithFiftySendsInFlightAnswersEachAndLeavesNoPartialCopy) {
  start({L"--linger-ms", L"3000"});
  constexpr int kClients = 50;
  std::vector<std::string> sources;
  for (int i = 0; i < kClients; ++i) sources.push_back(sound(L"s" + std::to_wstring(i) + L".wav", 0.05));
  prep({{"clear", true}});

  // The clients start together once all threads are up, and the host is told to stop soon after.
  std::promise<void> go;
  const std::shared_future<void> started = go.get_future().share();
  std::vector<std::future<tavrel_sim::ExchangeResult>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::async(std::launch::async, [this, &sources, i, started] {
      started.wait();
      tavrel_sim::ExchangeOptions options;
      options.connect_timeout = 10s;
      options.give_up_after = 30s;
      return tavrel_sim::exchange(narrow(sim_->pipe()),
                                  send_request({{"items", {{{"path", sources[i]}}}}}).dump() + "\n", options);
    }));
  }
  go.set_value();
  ASSERT_TRUE(sim_->wait_log("send ")) << "the first send is done";
  sim_->request_stop();

  const std::set<std::string> answers = {
      placed_answer(1),
      R"({"code":"busy","message":"REAPER is shutting down","ok":false})"
      "\n",
  };
  int placed = 0;
  int closed = 0;
  int busy = 0;
  for (int i = 0; i < kClients; ++i) {
    const tavrel_sim::ExchangeResult result = clients[i].get();
    if (!result.connected) {
      EXPECT_EQ(result.connect_error, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND)) << "client " << i;
      continue;  // the host had gone before it came
    }
    EXPECT_TRUE(result.server_ended) << "client " << i;
    if (result.answer.empty()) {
      ++closed;
      continue;
    }
    EXPECT_TRUE(answers.contains(result.answer)) << "client " << i << ": " << result.answer;
    placed += result.answer == placed_answer(1) ? 1 : 0;
    busy += result.answer.starts_with(R"({"code":"busy")") ? 1 : 0;
  }

  const Summary summary = stop();
  EXPECT_FALSE(summary.faults) << summary.out;
  EXPECT_GE(summary.items, placed) << summary.out;
  EXPECT_EQ(summary.live_sources, summary.items) << summary.out;
  EXPECT_NE(summary.out.find("reaper-sim: library freed"), std::string::npos) << summary.out;
  for (const std::wstring& name : files_in(media_)) {
    EXPECT_EQ(read_file(media_ + L"\\" + name), read_file(library_ + L"\\" + name)) << narrow(name);
  }
  std::printf("placed %d of %d, %d answered busy, %d pipes closed without an answer\n", placed, kClients, busy, closed);
}

}  // namespace
}  // namespace tavrel::testing
