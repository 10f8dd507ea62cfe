// The chat models of an API provider, as its model list names them: one GET
// of the list's first page, entries filtered to the models that can chat.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/http.h"
#include "base/json.h"
#include "chat/api_bases.h"
#include "chat/provider.h"

namespace zelvo::chat {

// The ids in the provider's order (no sorting, repeats kept). `server` is
// the local server's address (trimmed, trailing "/" removed, then "/models");
// `key` goes out as the provider expects it (for `local` only when not
// empty). A command-line provider sends nothing and gets an empty list.
// Errors: "Model sağlayıcısına bağlanılamadı: {}", "API anahtarı kabul
// edilmedi. …({})" for 400, 401 and 403, "Model listesi alınamadı ({}): {}";
// without a message from the service the status reads "HTTP 404" in the key
// sentence's parentheses, and "Model listesi alınamadı: hizmet hatayla yanıt
// verdi (HTTP 404)." for the others.
Result<std::vector<std::string>> list_provider_models(const http::Client& client, Provider kind,
                                                      std::string_view key, std::string_view server,
                                                      const ApiBases& bases = public_api_bases());

// The entry's model id when the model can chat, else nothing. Case-sensitive
// on the id exactly as written; an entry whose id is not a text is dropped.
//   open_ai: "gpt-…" or "o…", without audio, realtime, transcribe, tts, image,
//            search, instruct;
//   gemini: supports "generateContent"; `name` without its "models/" prefix,
//           beginning with "gemini", without embedding, image, tts;
//   anthropic, local: every id without "embed".
std::optional<std::string> filter_model_id(Provider kind, const Json& entry);

}  // namespace zelvo::chat
