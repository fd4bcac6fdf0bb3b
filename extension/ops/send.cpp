#include "ops/send.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "api/host_api.h"
#include "copy/claims.h"
#include "copy/copies.h"
#include "core/main_queue.h"
#include "ops/dispatch.h"
#include "protocol/answer.h"
#include "place/spot.h"
#include "protocol/warnings.h"
#include "place/takes.h"
#include "replace/replacement.h"
#include "support/log.h"
#include "support/log_format.h"

namespace tavrel::ops {
namespace {

using place::CopiedItem;
using place::PreparedSound;
using place::ReadItem;
using place::SendItem;
using place::SendOptions;
using place::SendRequest;
using place::SendResult;
using protocol::error_answer;
using protocol::ErrorCode;
using ops::reply_error_answer;

constexpr std::string_view kDropLeft = "the drop was left as REAPER inserted it ({})";

std::string for_log(std::string_view outside) { return support::outside_text(outside); }

}  // namespace

void remember_placed(const copy::CopyCache& cache, const std::vector<std::string>& played) {
  for (const auto& [source, copy] : cache) {
    if (std::ranges::find(played, copy.path) != played.end()) copy::remember_played(copy.key);
  }
}

SendResult place_sounds(const SendRequest& request, const std::vector<CopiedItem>& copied, SendResult result,
                        std::vector<std::string>* played) {
  // Declared first, so that every source no take took is released when this returns.
  std::vector<PreparedSound> prepared = place::prepare_sounds(request, copied, result);
  if (request.options.replace_drop) {
    result.replaced = false;
    const bool all_prepared =
        request.failed.empty() && copied.size() == request.items.size() && prepared.size() == copied.size();
    replace::replace_reaper_drop(request, prepared, all_prepared, result);
  } else if (request.options.spot) {
    place::place_spot(request, prepared, result);
  } else if (request.options.mode == place::PlaceMode::NewItems) {
    place::place_prepared(request, prepared, result);
  } else if (!prepared.empty()) {
    place::place_into_selected_items(request, prepared, result);
  }
  if (played != nullptr) {
    for (const PreparedSound& sound : prepared) {
      if (sound.used()) played->push_back(sound.open_path());
    }
  }
  return result;
}

std::string run_send(const nlohmann::json& payload, place::ReadItems* items) {
  if (!api::host_available()) return error_answer(ErrorCode::HostError, api::too_old_message());
  auto read = read_send_payload(payload, items);
  if (!read) return error_answer(ErrorCode::BadRequest, read.error());
  // Shared read-only with the main-thread jobs; it lives until the last of them lets it go.
  const auto request = std::make_shared<const SendRequest>(std::move(*read));
  const SendOptions& options = request->options;
  const std::string ticket = for_log(request->ticket);

  auto folder = core::run_on_main<std::expected<std::string, std::string>>(
      [copy_dir = options.copy_dir] { return copy::resolve_copy_folder(copy_dir); }, core::HostCheck::InFrame,
      core::JobClass::ProjectFolder);
  if (folder.kind != core::ReplyKind::Done) return reply_error_answer(folder.kind, folder.failure);

  SendResult result;
  result.failed = request->failed;
  result.warnings = request->warnings;
  result.warnings_left_out = request->warnings_left_out;
  if (!*folder.value) {
    for (const SendItem& item : request->items) {
      result.failed.push_back({std::string(item.path()), "copy failed: " + folder.value->error()});
    }
    if (options.replace_drop) {
      result.warnings.push_back(fmt::format(fmt::runtime(kDropLeft), "the copy folder could not be decided"));
      result.replaced = false;
    }
    return send_answer(result);
  }
  const std::string copy_folder = **folder.value;

  if (const auto library = copy::find_library_folder(copy_folder, options.forbidden_dirs)) {
    support::log_fmt("send {}: コピー先 {} は {} の配下なので断る", ticket, for_log(copy_folder), for_log(*library));
    return error_answer(ErrorCode::ForbiddenDestination,
                        fmt::format("the copy destination {} is inside a library folder ({}); nothing was copied "
                                    "or placed",
                                    copy_folder, *library));
  }

  // Copies on this thread, so that a long copy never blocks REAPER. Each copy is claimed until
  // this send has answered, whatever ends it: by then its placement has ended or never will start.
  copy::CopyCache cache;
  copy::Claims claims;
  std::vector<CopiedItem> copied;
  for (std::size_t i = 0; i < request->items.size(); ++i) {
    const SendItem& item = request->items[i];
    const std::string source(item.path());
    auto outcome = copy::copy_into_folder(source, copy_folder, cache, &claims);
    if (!outcome) {
      result.failed.push_back({source, outcome.error()});
      continue;
    }
    copied.push_back({i, outcome->path});
  }

  // REAPER's own insert of the drop may still be on its way (or waiting on a question to the user).
  if (options.replace_drop) replace::wait_for_drop(*request);

  struct Placed {
    SendResult result;
    std::vector<std::string> played;
  };
  auto placed =
      core::run_on_main<Placed>([request, copied = std::move(copied), result = std::move(result)]() mutable {
        Placed out;
        out.result = place_sounds(*request, copied, std::move(result), &out.played);
        return out;
      });
  if (placed.kind != core::ReplyKind::Done) return reply_error_answer(placed.kind, placed.failure);
  SendResult done = std::move(placed.value->result);
  // The project may play these again after an undo, from another tab, or once reopened, whatever
  // the open projects show when a deletion looks.
  remember_placed(cache, placed.value->played);

  if (done.reaper_copies) {
    copy::delete_unused_copies(done.reaper_copies->decided,
                               replace::reapers_unused_copies(*request, *done.reaper_copies), done.warnings);
  }

  support::log_fmt("send {}: placed={} failed={} warnings={} replaced={}", ticket, done.placed, done.failed.size(),
                   done.warnings.size() + done.warnings_left_out,
                   !done.replaced   ? "None"
                   : *done.replaced ? "Some(true)"
                                    : "Some(false)");
  for (const std::string& warning : protocol::answered_warnings(done.warnings, done.warnings_left_out)) {
    support::log_fmt("send {}: warning: {}", ticket, for_log(warning));
  }
  return send_answer(done);
}

}  // namespace tavrel::ops
