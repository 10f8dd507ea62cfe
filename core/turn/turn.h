// One chat turn of a tab. The settings choose the road: an API provider runs
// the tool loop with the turn's system text, tools and the tab's research
// connection; a command-line agent gets one prompt and is run as a child
// program. The answer never comes back from here: every piece of it goes out
// as chat events on the turn's channel.
//
// The turn runs on a thread of its own under a stop token. Once the stop has
// fired the turn changes nothing more in the session and lets go of it as
// soon as it can, so that the caller can roll the conversation back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agents.h"
#include "base/error.h"
#include "base/http.h"
#include "base/sync.h"
#include "chat/api_bases.h"
#include "chat/event.h"
#include "chat/prompt.h"
#include "chat/provider.h"
#include "chat/rules_block.h"
#include "chats/registries.h"
#include "chats/session.h"
#include "documents/reading.h"
#include "templates/catalog.h"
#include "web/web.h"

namespace zelvo::turn {

namespace msg {
inline constexpr std::string_view kFolderListingIntro =
    "Kullanıcı şu evrak klasörlerini sohbete bağladı. Aşağıdaki listelerde her evrakın tam yolu var; bir evrakın "
    "içeriği gerektiğinde read_local_document aracını tam yolla çağır (uzun evrakın devamı için offset ver). "
    "Taranmış evraklarda mühür, imza, işaretli kutucuk, el yazısı ve tabloyu metin tanıma kaçırır: tebliğ mazbatası, "
    "tutanak, ruhsat, fatura gibi sayfaları view_document_page ile bizzat gör.";
inline constexpr std::string_view kTemplatesReadWithTool =
    "Şablon metnini read_local_document aracına listedeki metin yolunu vererek oku.";
inline constexpr std::string_view kAgentToolsNote = "Zelvo araçları `zelvo` MCP sunucusundadır.";
inline constexpr std::string_view kAgentFoldersIntro =
    "Kullanıcı şu evrak klasörlerini bağladı; gerektiğinde bu klasörlerdeki dosyaları oku, başka yere dokunma. "
    "Sohbet sırasında klasöre yeni dosya eklenirse sana ayrıca bildirilir.";
inline constexpr std::string_view kAgentFoldersChanged =
    "Bağlı klasörlerde sohbet sırasında değişiklik oldu (yeni ya da değişen dosyalar). Güncel içerik aşağıda; "
    "cevabında bunları da dikkate al ve gerekirse yeni dosyaları oku.";
inline constexpr std::string_view kTemplatesReadFromFile = "Şablon metnini listedeki metin dosyasından oku.";
inline constexpr std::string_view kQuestion = "Soru: ";
inline constexpr std::string_view kStopped = "Yanıt durduruldu.";
inline constexpr std::string_view kStopNoteUser = "Kullanıcı: ";
inline constexpr std::string_view kStopNoteEnd = "[Bu mesajın yanıtı kullanıcı tarafından yarıda durduruldu.]";
}  // namespace msg

// What one turn reads of the settings, read once at its start.
struct TurnSettings {
  chat::ProviderSettings provider;
  // The effective template folders.
  std::vector<settings::TemplateFolder> template_folders;
  // The agent watchdog's settings.
  std::uint64_t warn_minutes = 2;
  std::optional<std::uint64_t> stop_minutes = 15;
  bool stop_on_problem = true;
};

// Where this process's turns send model requests and web searches: the
// build's public addresses unless a test points them at loopback servers.
struct TurnPeers {
  chat::ApiBases bases = chat::public_api_bases();
  std::string search_url = std::string(web::default_search_url());
};
TurnPeers turn_peers();
void set_turn_peers(TurnPeers peers);

// The application's parts a turn uses; they outlive it.
struct TurnServices {
  chats::SessionMap& sessions;
  Locked<chats::Registry<chats::InterjectionQueue>>& interjections;
  Locked<chats::Registry<Notifier>>& keep_waiting;
  const http::Client& http;
  documents::ReadingContext reading;
  chat::RulesBlockInputs rules;
  TurnPeers peers = turn_peers();
};

// What the turn tells its caller while it runs, for the rollback after a
// stop. Written only by the turn, read by the caller after the turn ended.
struct TurnTrace {
  // The turn holds or held the session.
  bool took_session = false;
  // The length of history this turn appended to turn_starts.
  std::optional<std::uint64_t> pushed_start;
};

struct TurnRequest {
  std::string text;    // the message as typed
  std::string tab;
  std::string intent;  // the message, a line feed and the hint
  chat::EventChannel on_event;
  std::stop_token stop = {};
  TurnTrace* trace = nullptr;  // may be null
  // The session the turn runs on, found or made by the caller before the
  // turn; when null the turn finds or makes the tab's own.
  chats::SessionRef session = nullptr;
};

// Runs the turn to its end. A stop gives "Yanıt durduruldu." (or the step's
// own failure when that came first).
Result<void> run_chat_turn(const TurnServices& services, const TurnSettings& settings, const TurnRequest& request);

// The system text that an API turn adds to the base prompt, from its pieces
// (each one empty when its condition does not hold).
std::string api_extra_system(std::string_view listings, bool petition,
                             const std::optional<chat::TemplatesSection>& templates, std::string_view rules);

// The stop note: the earlier note and two line feeds when there was one, then
// the user's message and the note that its answer was stopped.
std::string stop_note(const std::optional<std::string>& earlier, std::string_view message);

// After a stopped turn let go of the session: the history goes back to the
// start this turn recorded, and the message becomes the stop note. A turn
// that recorded no start leaves the history alone; one stopped before it took
// the session leaves the note. Returns whether the history was cut.
bool roll_back_stopped_turn(chats::ChatSession& session, const TurnTrace& trace, std::string_view message);

// --- The agent road's pieces ---------------------------------------------

// What the agent session already knows (the session's sent_* fields).
struct AgentSeen {
  std::optional<std::string> listing;
  std::optional<std::string> rules;
  bool templates = false;
  bool petition = false;
};

// The prompt of an agent turn: the whole context for a new agent session
// (`seen` absent), or only what a resumed one has not seen yet.
std::string agent_prompt(const std::optional<AgentSeen>& seen, std::string_view message, bool attached,
                         std::string_view listings, bool petition, const std::optional<chat::TemplatesSection>& templates,
                         std::string_view rules);

// Whether the agent always runs in the application's own working folder, the
// user's folders given to it to read (Claude Code's --add-dir, Gemini CLI's
// --include-directories). A folder's own agent settings can start programs
// (hooks, MCP servers): an attached folder from outside must never be the
// folder the agent starts in. The other agents take no folders to read and
// start in the first attached folder.
bool runs_in_workspace(agents::AgentKind kind);

// The folders an agent may read: each attached path's folder (a file's
// parent), without repeats.
std::vector<std::filesystem::path> attached_read_paths(const std::vector<std::filesystem::path>& attached);
// Those, then the template folders, then (only when anything came before)
// the text copies' and the text cache's folders when they are known.
std::vector<std::filesystem::path> agent_read_paths(std::vector<std::filesystem::path> attached_reads,
                                                    const std::optional<chat::TemplatesSection>& templates,
                                                    const std::optional<std::filesystem::path>& metin,
                                                    const std::optional<std::filesystem::path>& ocr);

}  // namespace zelvo::turn
