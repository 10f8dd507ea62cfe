// fact_search: the AI of the settings looks for precedents of a legal event
// with the research tools; its progress goes to the interface as it comes and
// the answer is its whole text.
#include <string>

#include "app_state.h"
#include "base/text.h"
#include "bodies/ask_provider.h"
#include "chat/event.h"
#include "commands/command.h"
#include "settings/settings.h"

namespace zelvo::app {

using commands::Answer;
using commands::Channel;
using commands::Context;
using commands::Outcome;

namespace {

constexpr std::size_t kMaxEventChars = 1000;
constexpr std::size_t kMinEventChars = 10;

constexpr std::string_view fact_search_prompt =
    "Sen Türk hukukunda içtihat arayan bir araştırma asistanısın. Kullanıcı bir olayı anlatıyor. 1) Olaydaki hukuki "
    "meseleleri çıkar. 2) Vadri Zelvo araçlarıyla (zelvo MCP sunucusu) bu meselelerle ilgili kararları ve gerekiyorsa "
    "mevzuatı ara; farklı anahtar kelimelerle birkaç arama yap, tırnaklı ifadeler ve süzgeçler kullan. 3) En ilgili en "
    "fazla 10 kaynağı seç. Araçlarda bulmadığın bir kararı asla uydurma. Türkçe yaz.\n"
    "\n"
    "Yanıtın önce kısa bir değerlendirme (en fazla 5 madde: meseleler ve hangi kararların neden önemli olduğu), sonra "
    "tam olarak şu biçimde tek bir JSON kod bloğu olsun:\n"
    "```json\n"
    "[{\"tool\": \"aramada kullandığın arama aracının adı (search_decisions, search_legislation, "
    "search_constitutional_court ya da search_institution_decisions)\", \"id_key\": \"document_id ya da id\", \"id\": "
    "\"arama sonucundaki değer\", \"title\": \"künye\", \"reason\": \"bu olayla neden ilgili, bir cümle\"}]\n"
    "```";

Outcome fact_search_body(Context& ctx) {
  const std::string event_text(cut_chars(ctx.args.text("text"), kMaxEventChars));
  if (char_count(trim(event_text)) < kMinEventChars) return fail("Olayı birkaç cümleyle anlatın.");
  const settings::Settings settings = settings::load_settings();
  std::string prompt(fact_search_prompt);
  prompt += "\n\nAranacak kaynaklar: ";
  prompt += ctx.args.text("scope");
  prompt += "\n\nOlay:\n";
  prompt += event_text;

  const Channel channel = ctx.args.channel("onEvent");
  const chat::EventChannel on_event = [&channel](const Json& message) -> Result<void> {
    channel.send(message);
    return {};
  };
  std::string answer;
  const chat::ChatEventSink sink = [&](chat::ChatEvent event) {
    if (auto* text = std::get_if<chat::TextEvent>(&event)) answer += text->text;
    (void)chat::chat_event_json(on_event, event);
  };
  // Nobody can stop a fact search: its agent runs get a stop limit.
  auto asked = ask_provider(ctx.state, settings, prompt, sink);
  if (!asked) return fail(asked.error());
  return Answer{Json(answer)};
}

}  // namespace

ZELVO_COMMAND("fact_search", fact_search_body);

}  // namespace zelvo::app
