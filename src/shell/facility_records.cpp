/*
 * Maps the facilities' structs to the JSON names the page uses, with one shared record object per
 * type. Each getter builds its record in a function-local static on the first call, which C++
 * guards against concurrent callers, and returns a reference to that same object afterwards. A
 * record that nests another calls the inner getter while it is being built, so the inner one is
 * ready first. facility_records() gathers their type descriptions.
 */
#include "shell/facility_records.hpp"

namespace tavilund {
namespace {

const json::Record<DialogFilter>& dialog_filter_record() {
  static const auto r = json::Record<DialogFilter>("DialogFilter")
                            .field("name", &DialogFilter::name)
                            .field("extensions", &DialogFilter::extensions);
  return r;
}

const json::Record<DownloadEvent::Started>& download_started_record() {
  static const auto r = json::Record<DownloadEvent::Started>("DownloadStarted")
                            .field("contentLength", &DownloadEvent::Started::content_length);
  return r;
}

const json::Record<DownloadEvent::Progress>& download_progress_record() {
  static const auto r = json::Record<DownloadEvent::Progress>("DownloadProgress")
                            .field("chunkLength", &DownloadEvent::Progress::chunk_length);
  return r;
}

}  // namespace

// directory and multiple are plain bools, so UseDefault lets the page leave them out and both stay
// false. title and filters are optionals, which can hold an absence themselves.
const json::Record<OpenDialogOptions>& open_dialog_options_record() {
  using O = OpenDialogOptions;
  static const auto r = json::Record<O>("OpenDialogOptions")
                            .field("directory", &O::directory, json::Missing::UseDefault)
                            .field("multiple", &O::multiple, json::Missing::UseDefault)
                            .field("title", &O::title)
                            .field("filters", &O::filters, json::vector_of(dialog_filter_record()));
  return r;
}

const json::Record<SaveDialogOptions>& save_dialog_options_record() {
  using O = SaveDialogOptions;
  static const auto r = json::Record<O>("SaveDialogOptions")
                            .field("title", &O::title)
                            .field("defaultPath", &O::default_path)
                            .field("filters", &O::filters, json::vector_of(dialog_filter_record()));
  return r;
}

// These texts are the JSON spelling of the kinds, so a new ConfirmKind needs its own pair here.
const json::EnumCodec<ConfirmKind>& confirm_kind_codec() {
  static const auto c = json::enum_of<ConfirmKind>({{"info", ConfirmKind::Info},
                                                    {"warning", ConfirmKind::Warning},
                                                    {"error", ConfirmKind::Error}});
  return c;
}

const json::Record<ConfirmArgs>& confirm_args_record() {
  static const auto r = json::Record<ConfirmArgs>("ConfirmArgs")
                            .field("message", &ConfirmArgs::message)
                            .field("title", &ConfirmArgs::title)
                            .field("kind", &ConfirmArgs::kind, confirm_kind_codec())
                            .field("okLabel", &ConfirmArgs::ok_label)
                            .field("cancelLabel", &ConfirmArgs::cancel_label);
  return r;
}

// No key fields are listed, so an answer written through this record carries neither access_key
// nor secret_key.
const json::Record<LocalBucketStatus>& local_bucket_status_record() {
  using B = LocalBucketStatus;
  static const auto r = json::Record<B>("LocalBucketStatus")
                            .field("endpoint", &B::endpoint)
                            .field("bucket", &B::bucket)
                            .field("region", &B::region);
  return r;
}

// The inherited fields are listed again because this record does not build on the status one. A
// field added to LocalBucketStatus must be entered in both records to reach both answers.
const json::Record<LocalBucketConnection>& local_bucket_connection_record() {
  using C = LocalBucketConnection;
  static const auto r = json::Record<C>("LocalBucketConnection")
                            .field("endpoint", &C::endpoint)
                            .field("bucket", &C::bucket)
                            .field("region", &C::region)
                            .field("access_key", &C::access_key)
                            .field("secret_key", &C::secret_key);
  return r;
}

const json::Record<UpdateMetadata>& update_metadata_record() {
  using U = UpdateMetadata;
  static const auto r = json::Record<U>("UpdateMetadata")
                            .field("version", &U::version)
                            .field("currentVersion", &U::current_version)
                            .field("date", &U::date)
                            .field("body", &U::body);
  return r;
}

const json::Record<DownloadEvent>& download_event_record() {
  static const auto r = [] {
    using E = DownloadEvent;
    // Makes one variant of the event. The selector returns the event when its kind fits and null
    // otherwise, which is how the variant to write is found. k is captured by value because the
    // selector is kept after this lambda returns.
    const auto kind = [](std::string tag, E::Kind k, const json::Record<E>& fields) {
      return json::alternative<E, E>(std::move(tag), fields,
                                     [k](const E& e) { return e.kind == k ? &e : nullptr; });
    };
    // An event of kind Progress with chunk_length 4096 is picked by the second selector alone, and
    // its "data" holds chunkLength 4096. Finished lists no fields of its own, so whatever started
    // and progress hold is left out.
    return json::Record<E>("DownloadEvent")
        .tagged(
            "event", json::TsForm::Union, "",
            {kind("Started", E::Kind::Started,
                  json::Record<E>("Started").field("data", &E::started, download_started_record())),
             kind("Progress", E::Kind::Progress,
                  json::Record<E>("Progress")
                      .field("data", &E::progress, download_progress_record())),
             kind("Finished", E::Kind::Finished, json::Record<E>("Finished"))});
  }();
  return r;
}

// DialogFilter stands before the dialog options and the two download parts before DownloadEvent,
// so a type follows the ones it refers to. A new record has to be added here too, or its
// description is not in the result.
std::vector<json::TsRecord> facility_records() {
  return {
      dialog_filter_record().ts_record(),       open_dialog_options_record().ts_record(),
      save_dialog_options_record().ts_record(), confirm_args_record().ts_record(),
      local_bucket_status_record().ts_record(), local_bucket_connection_record().ts_record(),
      update_metadata_record().ts_record(),     download_started_record().ts_record(),
      download_progress_record().ts_record(),   download_event_record().ts_record(),
  };
}

}  // namespace tavilund
