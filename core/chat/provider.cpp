#include "chat/provider.h"

#include <fmt/format.h>

#include "base/text.h"
#include "keychain/keychain.h"

namespace zelvo::chat {

namespace {

// In the providers' order.
constexpr std::string_view provider_labels[] = {
    "Anthropic",  "OpenAI",          "Google Gemini", "OpenAI uyumlu API", "Claude Code", "Cursor (cursor-agent)",
    "Gemini CLI", "Antigravity CLI", "OpenCode",
};
static_assert(std::size(provider_labels) == all_providers.size());

}  // namespace

std::string_view provider_label(Provider provider) { return provider_labels[static_cast<std::size_t>(provider)]; }

bool is_api_provider(Provider provider) { return static_cast<std::size_t>(provider) < 4; }

std::string provider_key_entry(Provider provider) { return fmt::format("llm_{}", provider_id(provider)); }

Result<ProviderConfig> provider_api_key(const ProviderSettings& settings) {
  ProviderConfig config;
  config.kind = settings.provider;
  if (settings.model && !trim(*settings.model).empty()) {
    config.model = *settings.model;
  } else if (settings.provider == Provider::anthropic) {
    config.model = std::string(default_anthropic_model);
  } else {
    return fail("Model adı girilmemiş.");
  }
  auto key = keychain::keychain_get(provider_key_entry(settings.provider));
  if (!key) return fail(key.error());
  config.api_key = std::move(*key);
  config.local_url = settings.local_url;
  config.effort = settings.effort;
  if (!config.api_key && settings.provider != Provider::local)
    return fail(fmt::format(
        "Uygulama içi sohbet için {} API anahtarı kayıtlı değil. Ayarlar'dan anahtar girin ya da bilgisayarınızda "
        "kurulu Claude Code, Cursor (cursor-agent) veya OpenCode'u seçin.",
        provider_label(settings.provider)));
  return config;
}

Result<void> set_provider_key(Provider provider, std::string_view key) {
  const std::string entry = provider_key_entry(provider);
  const std::string_view trimmed = trim(key);
  if (trimmed.empty()) return keychain::keychain_delete(entry);
  return keychain::keychain_set(entry, trimmed);
}

}  // namespace zelvo::chat
