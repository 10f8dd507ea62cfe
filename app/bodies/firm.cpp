// The firm profile commands: firm_get shows Bürom.json with the signature in
// use, firm_save stores an edited profile and sends it to the service.
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app_state.h"
#include "commands/command.h"
#include "keychain/service.h"
#include "rules/firm.h"
#include "rules/sync.h"
#include "settings/settings.h"
#include "signature.h"

namespace zelvo::app {

using commands::Answer;
using commands::Context;
using commands::ok_null;
using commands::Outcome;

namespace {

namespace rules = zelvo::rules;

Json lawyers_here_json(const std::optional<std::vector<std::string>>& names) {
  return names ? Json(*names) : Json(nullptr);
}

Outcome firm_get(Context&) {
  auto documents = rules::documents_dir();
  if (!documents) return fail(documents.error());
  Json firm = nullptr;
  if (auto profile = rules::read_office_profile(*documents)) {
    // The signature shown is the one in use, kept in the settings; the file's
    // own only seeds them once.
    std::string signature = signature_text(profile->first);
    profile->first.signature = signature.empty() ? std::nullopt : std::optional(std::move(signature));
    firm = rules::firm_json(profile->first);
  }
  Json reply = Json::object();
  reply["firm"] = std::move(firm);
  reply["lawyers_here"] = lawyers_here_json(settings::load_settings().lawyers_here);
  return Answer{std::move(reply)};
}

// A synchronisation that failed after the file was written: the user is told
// that the profile is safe on this computer, and why the service has not got it.
std::string saved_not_synced(const std::string& failure) {
  constexpr std::string_view sync_failed = "Büro bilgileri eşitlenemedi: ";
  if (!failure.starts_with(sync_failed)) return failure;
  return fmt::format("Büro bilgileri bu bilgisayara kaydedildi, ancak hesabınızla eşitlenemedi: {}",
                     std::string_view(failure).substr(sync_failed.size()));
}

Outcome firm_save(Context& ctx) {
  auto documents = rules::documents_dir();
  if (!documents) return fail(documents.error());

  const Json& given = ctx.args.json("firm");
  if (given.is_null()) {
    if (auto saved = settings::update_settings([](settings::Settings& s) { s.firm_asked = true; }); !saved)
      return fail(saved.error());
    return ok_null();
  }
  auto received = rules::firm_from_json(given);
  if (!received) return fail(received.error());
  const std::optional<std::vector<std::string>> lawyers_here = ctx.args.opt_text_list("lawyersHere");

  // No synchronisation run may write Bürom.json between this save and its upload.
  const rules::SyncGuard guard = rules::lock_sync();

  // The file keeps its own signature; the one the user edits lives in the settings.
  rules::Firm record = *received;
  const auto existing = rules::read_office_profile(*documents);
  record.signature = existing ? existing->first.signature : std::nullopt;
  if (auto w = rules::write_office_profile(*documents, record); !w) return fail(w.error());

  auto saved = settings::update_settings([&](settings::Settings& s) {
    s.signature = received->signature.value_or(std::string());
    s.lawyers_here = lawyers_here;
  });
  if (!saved) return fail(saved.error());

  auto key = keychain::service_key();
  if (!key) return fail(key.error());
  if (!ctx.state.http) return fail(saved_not_synced("Büro bilgileri eşitlenemedi: istek gönderilemedi"));
  const rules::ServiceLink link{ctx.state.http.get(), keychain::service_base_url() + "/api/desktop", *key, {}};
  // The profile just saved wins even when this computer's clock is behind the service's.
  if (auto synced = rules::sync_firm(guard, link, *documents, rules::FirmPreference::local); !synced)
    return fail(saved_not_synced(synced.error()));

  if (auto asked = settings::update_settings([](settings::Settings& s) { s.firm_asked = true; }); !asked)
    return fail(asked.error());
  return ok_null();
}

}  // namespace

ZELVO_RECORD_READER("Firm", [](const Json& value) -> Result<void> {
  if (auto f = rules::firm_from_json(value); !f) return fail(f.error());
  return {};
});
ZELVO_COMMAND("firm_get", firm_get);
ZELVO_COMMAND("firm_save", firm_save);

}  // namespace zelvo::app
