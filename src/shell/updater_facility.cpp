/*
 * Registers the check and install commands, which run as tasks and share one UpdaterState. A check
 * stores the offer it finds; an install uses that offer or, without one, checks for itself, and
 * reports its progress as events. An atomic flag admits one install at a time, while checks may
 * run alongside it.
 */
#include "shell/updater_facility.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/json_reader.hpp"
#include "platform/update_install.hpp"
#include "shell/facility_records.hpp"
#include "shell/facility_task.hpp"

namespace tavilund {
namespace {

// The mutex guards only the offer. The event sink and runtime are held by reference and must
// outlive this state.
struct UpdaterState {
  UpdaterState(std::function<UpdaterFacilityConfig()> s, EventSink& e, TaskRuntime& r)
      : make_settings(std::move(s)), events(e), runtime(r) {}
  const UpdaterSettings& settings() {
    // The settings are made on first use, within a task. Simultaneous callers wait for the one
    // making them, and if that throws, the next call tries again. Afterwards they never change, so
    // the returned reference is read without a lock.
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

RawJson offer_json(const UpdateOffer& offer) {
  const UpdateMetadata meta{offer.version, offer.current_version, offer.date, offer.body};
  return RawJson{json::write_text(meta, update_metadata_record())};
}

void emit_download_event(EventSink& events, const DownloadEvent& event) {
  events.emit_json(kUpdateDownloadEvent, json::write_text(event, download_event_record()));
}

CommandResult check(UpdaterState& state) {
  auto offer = check_for_update(state.settings());
  if (!offer.ok()) return err(std::move(offer).error());
  // Taken only after the check is done, so a slow check doesn't hold up an install that wants the
  // stored offer.
  std::lock_guard lock(state.mu);
  // A check that finds no update clears the stored offer; one that fails has already returned and
  // leaves it as it was.
  state.offer = *offer;
  if (!*offer) return CommandJson(nullptr);
  return offer_json(**offer);
}

CommandResult install(UpdaterState& state) {
  std::optional<UpdateOffer> offer;
  {
    std::lock_guard lock(state.mu);
    // Works on a copy, so the lock isn't held through the download and a later check can't change
    // the offer being installed.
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
    DownloadEvent e;
    e.kind = DownloadEvent::Kind::Started;
    e.started.content_length = length;
    emit_download_event(events, e);
  };
  progress.progress = [&events](std::size_t chunk) {
    DownloadEvent e;
    e.kind = DownloadEvent::Kind::Progress;
    e.progress.chunk_length = chunk;
    emit_download_event(events, e);
  };
  // The kind sent here is whatever DownloadEvent starts with, so changing that default changes
  // this message.
  progress.finished = [&events] { emit_download_event(events, DownloadEvent{}); };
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
              // exchange sets the flag and returns its old value in one step, so of two
              // simultaneous calls just one sees false and goes on.
              if (state->installing.exchange(true)) {
                return respond(err(std::string("an update is already being installed")));
              }
              const bool started = answer_on_task(state->runtime, std::move(respond), [state] {
                CommandResult result = install(*state);
                // Cleared before the result is handed back, so a page that retries on receiving
                // the answer isn't refused.
                state->installing.store(false);
                return result;
              });
              // A task that never started can't clear the flag; left set, it would refuse every
              // later install.
              if (!started) state->installing.store(false);
            });
}

}  // namespace tavilund
