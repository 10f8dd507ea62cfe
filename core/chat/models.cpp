#include "chat/models.h"

#include <fmt/format.h>

#include "base/text.h"
#include "chat/transport.h"

namespace zelvo::chat {

namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (const std::string_view word : words)
    if (text.find(word) != std::string_view::npos) return true;
  return false;
}

const std::string* text_member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it != value.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

std::optional<std::string> filter_model_id(Provider kind, const Json& entry) {
  switch (kind) {
    case Provider::open_ai: {
      const std::string* id = text_member(entry, "id");
      if (!id || !(id->starts_with("gpt-") || id->starts_with("o"))) return std::nullopt;
      if (contains_any(*id, {"audio", "realtime", "transcribe", "tts", "image", "search", "instruct"}))
        return std::nullopt;
      return *id;
    }
    case Provider::gemini: {
      const std::string* name = text_member(entry, "name");
      if (!name) return std::nullopt;
      const auto methods = entry.find("supportedGenerationMethods");
      if (methods == entry.end() || !methods->is_array()) return std::nullopt;
      bool generates = false;
      for (const Json& method : *methods) generates = generates || (method.is_string() && method == "generateContent");
      if (!generates) return std::nullopt;
      std::string_view id = *name;
      while (id.starts_with("models/")) id.remove_prefix(7);
      if (!id.starts_with("gemini") || contains_any(id, {"embedding", "image", "tts"})) return std::nullopt;
      return std::string(id);
    }
    case Provider::anthropic:
    case Provider::local: {
      const std::string* id = text_member(entry, "id");
      if (!id || id->find("embed") != std::string::npos) return std::nullopt;
      return *id;
    }
    default: return std::nullopt;
  }
}

Result<std::vector<std::string>> list_provider_models(const http::Client& client, Provider kind,
                                                      std::string_view key, std::string_view server,
                                                      const ApiBases& bases) {
  http::Request request;
  switch (kind) {
    case Provider::anthropic:
      request = http::Request::get(bases.anthropic + "/v1/models");
      request.query({{"limit", "100"}});
      request.secret_header("x-api-key", std::string(key));
      request.header("anthropic-version", "2023-06-01");
      break;
    case Provider::open_ai:
      request = http::Request::get(bases.open_ai + "/v1/models");
      request.bearer(key);
      break;
    case Provider::gemini:
      request = http::Request::get(bases.gemini + "/v1beta/models");
      request.query({{"pageSize", "1000"}});
      request.secret_header("x-goog-api-key", std::string(key));
      break;
    case Provider::local: {
      std::string_view base = trim(server);
      while (base.ends_with('/')) base.remove_suffix(1);
      request = http::Request::get(fmt::format("{}/models", base));
      if (!key.empty()) request.bearer(key);
      break;
    }
    default: return std::vector<std::string>{};
  }

  auto response = send_provider_request(client, request, "Model sağlayıcısına");
  if (!response) return fail(std::move(response.error()));
  const Json body = parse_json(response->body).value_or(Json(nullptr));
  if (!response->is_success()) {
    std::string message;
    if (body.is_object()) {
      const auto error = body.find("error");
      if (error != body.end())
        if (const std::string* text = text_member(*error, "message")) message = *text;
    }
    const int status = response->status;
    // A service that gives no message of its own is not quoted as an empty one.
    const bool quiet = trim(message).empty();
    if (status == 400 || status == 401 || status == 403)
      return fail(fmt::format("API anahtarı kabul edilmedi. Anahtarı yeniden kopyalayıp yapıştırın. ({})",
                              quiet ? fmt::format("HTTP {}", status) : message));
    if (quiet) return fail(fmt::format("Model listesi alınamadı: hizmet hatayla yanıt verdi (HTTP {}).", status));
    return fail(fmt::format("Model listesi alınamadı ({}): {}", status, message));
  }

  std::vector<std::string> ids;
  const char* list_key = kind == Provider::gemini ? "models" : "data";
  if (!body.is_object()) return ids;
  const auto list = body.find(list_key);
  if (list == body.end() || !list->is_array()) return ids;
  for (const Json& entry : *list)
    if (auto id = filter_model_id(kind, entry)) ids.push_back(std::move(*id));
  return ids;
}

}  // namespace zelvo::chat
