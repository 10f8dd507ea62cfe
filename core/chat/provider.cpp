#include "chat/provider.h"

#include <fmt/format.h>

#include "base/text.h"
#include "keychain/keychain.h"

namespace zelvo::chat {

namespace {

struct ProviderRow {
  Provider provider;
  std::string_view id;
  std::string_view label;
};

constexpr ProviderRow provider_rows[] = {
    {Provider::anthropic, "anthropic", "Anthropic"},
    {Provider::open_ai, "open_ai", "OpenAI"},
    {Provider::gemini, "gemini", "Google Gemini"},
    {Provider::local, "local", "OpenAI uyumlu API"},
    {Provider::claude_code, "claude_code", "Claude Code"},
    {Provider::cursor, "cursor", "Cursor (cursor-agent)"},
    {Provider::gemini_cli, "gemini_cli", "Gemini CLI"},
    {Provider::antigravity, "antigravity", "Antigravity CLI"},
    {Provider::open_code, "open_code", "OpenCode"},
};

constexpr std::string_view effort_ids[] = {"low", "medium", "high", "xhigh", "max"};

}  // namespace

std::string_view provider_id(Provider provider) { return provider_rows[static_cast<std::size_t>(provider)].id; }

std::string_view provider_label(Provider provider) {
  return provider_rows[static_cast<std::size_t>(provider)].label;
}

std::optional<Provider> provider_from_id(std::string_view id) {
  for (const auto& row : provider_rows)
    if (row.id == id) return row.provider;
  return std::nullopt;
}

bool is_api_provider(Provider provider) { return static_cast<std::size_t>(provider) < 4; }

std::string_view effort_id(Effort effort) { return effort_ids[static_cast<std::size_t>(effort)]; }

std::optional<Effort> effort_from_id(std::string_view id) {
  for (std::size_t i = 0; i < std::size(effort_ids); ++i)
    if (effort_ids[i] == id) return static_cast<Effort>(i);
  return std::nullopt;
}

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
