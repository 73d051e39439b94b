#include "shell/updater_facility.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/update_install.hpp"
#include "shell/facility_task.hpp"

namespace tavilund {
namespace {

struct UpdaterState {
  UpdaterState(std::function<UpdaterFacilityConfig()> s, EventSink& e, TaskRuntime& r)
      : make_settings(std::move(s)), events(e), runtime(r) {}
  const UpdaterSettings& settings() {
    std::call_once(made, [this] {
      UpdaterFacilityConfig config = make_settings();
      made_settings.endpoints = std::move(config.endpoints);
      made_settings.pubkey = std::move(config.pubkey);
      made_settings.current_version = std::move(config.current_version);
    });
    return made_settings;
  }
  std::function<UpdaterFacilityConfig()> make_settings;
  std::once_flag made;
  UpdaterSettings made_settings;
  EventSink& events;
  TaskRuntime& runtime;
  std::mutex mu;
  std::optional<UpdateOffer> offer;  // of the last check that found one
  std::atomic<bool> installing{false};
};

CommandJson offer_json(const UpdateOffer& offer) {
  CommandJson out = CommandJson::object();
  out["version"] = offer.version;
  out["currentVersion"] = offer.current_version;
  out["date"] = offer.date ? CommandJson(*offer.date) : CommandJson(nullptr);
  out["body"] = offer.body ? CommandJson(*offer.body) : CommandJson(nullptr);
  return out;
}

CommandResult check(UpdaterState& state) {
  auto offer = check_for_update(state.settings());
  if (!offer.ok()) return err(std::move(offer).error());
  std::lock_guard lock(state.mu);
  state.offer = *offer;
  if (!*offer) return CommandJson(nullptr);
  return offer_json(**offer);
}

CommandResult install(UpdaterState& state) {
  std::optional<UpdateOffer> offer;
  {
    std::lock_guard lock(state.mu);
    offer = state.offer;
  }
  if (!offer) {
    auto found = check_for_update(state.settings());
    if (!found.ok()) return err(std::move(found).error());
    if (!*found) return err(std::string("no update is available"));
    offer = **found;
  }
  EventSink& events = state.events;
  DownloadEvents progress;
  progress.started = [&events](std::optional<std::uint64_t> length) {
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    data["contentLength"] = length ? nlohmann::ordered_json(*length) : nullptr;
    events.emit(kUpdateDownloadEvent, {{"event", "Started"}, {"data", data}});
  };
  progress.progress = [&events](std::size_t chunk) {
    events.emit(kUpdateDownloadEvent, {{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}});
  };
  progress.finished = [&events] { events.emit(kUpdateDownloadEvent, {{"event", "Finished"}}); };
  auto installed = download_and_install(state.settings(), *offer, progress);
  if (!installed.ok()) return err(std::move(installed).error());
  return CommandJson(nullptr);
}

}  // namespace

void register_updater_facility(FacilityTable& table,
                               std::function<UpdaterFacilityConfig()> settings, EventSink& events,
                               TaskRuntime& runtime) {
  // Lives as long as the table's handlers (the life of the process).
  auto state = std::make_shared<UpdaterState>(std::move(settings), events, runtime);
  table.add("plugin:updater|check", [state](const nlohmann::json&, Responder respond) {
    answer_on_task(state->runtime, std::move(respond), [state] { return check(*state); });
  });
  table.add("plugin:updater|download_and_install",
            [state](const nlohmann::json&, Responder respond) {
              if (state->installing.exchange(true)) {
                return respond(err(std::string("an update is already being installed")));
              }
              const bool started = answer_on_task(state->runtime, std::move(respond), [state] {
                CommandResult result = install(*state);
                state->installing.store(false);
                return result;
              });
              if (!started) state->installing.store(false);
            });
}

}  // namespace tavilund
