// The model providers, the configuration of one provider request and the
// providers' API keys in the keychain (entries "llm_{provider}").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "settings/settings.h"

namespace zelvo::chat {

// The providers, the efforts and their names are the settings' own.
using settings::all_providers;
using settings::Effort;
using settings::effort_from_id;
using settings::effort_id;
using settings::Provider;
using settings::provider_from_id;
using settings::provider_id;

std::string_view provider_label(Provider provider);  // "OpenAI", as messages name it
// The first four providers; the others are command-line agents.
bool is_api_provider(Provider provider);

// The keychain entry of a provider's API key: "llm_" + id.
std::string provider_key_entry(Provider provider);

// The model Anthropic gets when the settings name none.
inline constexpr std::string_view default_anthropic_model = "claude-sonnet-5-5";

// What a provider request reads of the settings.
struct ProviderSettings {
  Provider provider = Provider::anthropic;
  std::optional<std::string> model;
  std::optional<std::string> local_url;
  std::optional<Effort> effort;
};

struct ProviderConfig {
  std::string model;
  std::string extra_system;  // appended to the base system prompt by the turn
  std::optional<std::string> api_key;
  std::optional<std::string> local_url;
  std::optional<Effort> effort;
  Provider kind = Provider::anthropic;
};

// Builds the configuration of one API exchange. Checks, in this order: the
// model ("Model adı girilmemiş." before the keychain is touched), the keychain
// (its read sentence), the key (the sentence naming the provider; `local`
// works without one).
Result<ProviderConfig> provider_api_key(const ProviderSettings& settings);

// Stores the key, trimmed of white space, or removes the entry when nothing is left.
Result<void> set_provider_key(Provider provider, std::string_view key);

}  // namespace zelvo::chat
