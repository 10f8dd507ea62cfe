// The model providers, the configuration of one provider request and the
// providers' API keys in the keychain (entries "llm_{provider}").
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zelvo::chat {

// In their fixed order; the index is the provider's `kind`. The first four
// are API providers, the other five command-line agents.
enum class Provider : std::uint8_t {
  anthropic,
  open_ai,
  gemini,
  local,
  claude_code,
  cursor,
  gemini_cli,
  antigravity,
  open_code,
};
inline constexpr std::array<Provider, 9> all_providers{
    Provider::anthropic, Provider::open_ai,    Provider::gemini,      Provider::local,     Provider::claude_code,
    Provider::cursor,    Provider::gemini_cli, Provider::antigravity, Provider::open_code,
};

enum class Effort : std::uint8_t { low, medium, high, xhigh, max };

std::string_view provider_id(Provider provider);     // "open_ai"
std::string_view provider_label(Provider provider);  // "OpenAI", as messages name it
// The provider whose id equals the text exactly.
std::optional<Provider> provider_from_id(std::string_view id);
bool is_api_provider(Provider provider);

std::string_view effort_id(Effort effort);
std::optional<Effort> effort_from_id(std::string_view id);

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
