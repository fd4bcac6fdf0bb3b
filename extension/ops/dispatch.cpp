#include "ops/dispatch.h"

#include <windows.h>

#include <atomic>

#include "api/host_api.h"
#include "core/state.h"
#include "library/launcher_setting.h"
#include "ops/capabilities.h"
#include "ops/drop_ops.h"
#include "ops/refresh.h"
#include "ops/testops.h"
#include "ops/reroll.h"
#include "ops/send.h"
#include "ops/sound_ops.h"
#include "protocol/answer.h"
#include "protocol/op_request.h"
#include "support/clock.h"
#include "support/log.h"
#include "support/log_format.h"
#include "support/win_path.h"

namespace tavrel::ops {
using namespace protocol;
namespace {

std::atomic<std::int64_t> g_last_contact{0};

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

std::string run_hello(const HelloRequest& hello) {
  if (hello.launcher_path) {
    const std::string& path = *hello.launcher_path;
    if (!support::is_absolute_windows_path(path)) {
      support::log_fmt("hello: tavrel_cli が絶対パスでない: {}", support::outside_text(path));
    } else if (library::remember_launcher_path(path)) {
      library::write_launcher_setting(path);  // outside the remembered path's lock
    }
  }
  const bool ready = api::host_available();
  nlohmann::json answer = {
      {"ext_version", core::kVersion},
      {"host", "reaper"},
      {"host_pid", static_cast<std::uint64_t>(GetCurrentProcessId())},
      {"host_version", core::reaper_version().value_or("")},
      {"ok", true},
      {"ready", ready},
      {"v", kProtocolVersion},
  };
  if (!ready) answer["missing"] = api::missing_function().value_or("");
  return write_answer(answer);
}

std::string run_test(TestRequest test) {
  if (!core::test_mode()) return error_answer(ErrorCode::BadRequest, "test ops are disabled");
  if (core::shutting_down()) return error_answer(ErrorCode::Busy, core::kShuttingDownText);
  // The operation answers an incomplete host table itself ("API not loaded").
  auto reply = core::run_on_main<std::string>(
      [request = std::move(test.request), oversized = std::move(test.oversized)] {
        return run_test_op(request, oversized);
      },
      core::HostCheck::InBody);
  if (reply.kind == core::ReplyKind::Done) return *reply.value;
  return reply_error_answer(reply.kind, reply.failure);
}

}  // namespace

std::int64_t last_contact() { return g_last_contact.load(); }

std::string reply_error_answer(core::ReplyKind kind, std::string_view failure) {
  switch (kind) {
    case core::ReplyKind::Failed:
      return error_answer(ErrorCode::Internal, core::reply_text(kind, failure));
    case core::ReplyKind::Stale:
      return error_answer(ErrorCode::Busy, core::stale_text());
    case core::ReplyKind::Unavailable:
      return error_answer(ErrorCode::HostError, core::kUnavailableText);
    case core::ReplyKind::Closed:
    case core::ReplyKind::Done:
      break;
  }
  return error_answer(ErrorCode::Busy, core::kShuttingDownText);
}

std::string dispatch_op(const std::string& op, nlohmann::json request) {
  return dispatch_request(op, Request{std::move(request), std::nullopt, {}});
}

std::string dispatch_request(const std::string& op, Request request) {
  auto parsed = parse_op_request(op, std::move(request.tree));
  if (!parsed) return error_answer(ErrorCode::BadRequest, parsed.error());
  if (auto* send = std::get_if<SendRequestEnvelope>(&*parsed)) send->items = std::move(request.send_items);
  if (auto* test = std::get_if<TestRequest>(&*parsed)) test->oversized = std::move(request.oversized);
  g_last_contact.store(support::unix_seconds_now());

  return std::visit(
      Overloaded{
          [](const HelloRequest& hello) { return run_hello(hello); },
          [](const CapabilitiesRequest&) { return capabilities_answer(); },
          [](SendRequestEnvelope& send) { return ops::run_send(send.payload, send.items ? &*send.items : nullptr); },
          [](DropArmRequest& arm) {
            return drop_arm(arm.arm, std::move(arm.items), arm.options ? &*arm.options : nullptr);
          },
          [](const DropCopiesRequest& copies) { return drop_copies(copies.arm); },
          [](const DropDisarmRequest& disarm) { return drop_disarm(disarm.arm); },
          [](const DropPointClassRequest&) {
            return error_answer(ErrorCode::BadRequest, "drop_point_class is not used on this OS");
          },
          [](TestRequest& test) { return run_test(std::move(test)); },
          [](const UsedIdsRequest&) { return run_used_ids(); },
          [](const ShowInProjectRequest& show) { return run_show_in_project(show); },
          [](const RelinkRequest& relink) { return run_relink(relink); },
          [](const ManifestRequest&) { return run_manifest(); },
          [](const RerollRequest& reroll) { return run_reroll(reroll); },
          [](const RefreshRequest& refresh) { return run_refresh(refresh); },
      },
      *parsed);
}

}  // namespace tavrel::ops
