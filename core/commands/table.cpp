/*
 * Holds the fixed list of commands the interface may call and answers exact lookups by name. table
 * builds the rows once, command_table shows them in order, and find_command searches an index
 * whose entries point at those same rows. The rows are constant, so reading them needs no lock and
 * the pointers handed out stay valid while the program runs. The dispatcher relies on both: a
 * shipped body can be registered only under a name listed here, and a call's arguments are checked
 * against the row found.
 */
#include "commands/table.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>

namespace zelvo::commands {

namespace {

// A row gives the name, the run mode and the arguments; record kinds add a record name as third
// item. read_args checks arguments in row order, so that order decides which error comes first:
// chat_rename called with neither id nor title reports id. The record name picks the registered
// reader and appears in error texts, so it must match the name given to register_record_reader. A
// new row also needs a body registered under its name, or invoke_handler will not take the call.
// An at_once body runs on the calling thread unless it is registered as off_main.
const std::vector<CommandSpec>& table() {
  // Grouped by the subsystem that owns the body.
  static const std::vector<CommandSpec> commands = {
    {"add_template_folder", RunMode::task, {}},
    {"app_info", RunMode::at_once, {}},
    {"ask", RunMode::task, {{"message", ArgType::text}}},
    {"check_update", RunMode::task, {}},
    {"choose_download_dir", RunMode::task, {}},
    {"choose_output_dir", RunMode::task, {}},
    {"diag_note", RunMode::at_once, {{"text", ArgType::text}}},
    {"diag_reveal", RunMode::at_once, {}},
    {"diag_text", RunMode::at_once, {}},
    {"install_update", RunMode::task, {}},
    {"notification_test", RunMode::at_once, {{"sound", ArgType::boolean}}},
    {"open_external", RunMode::at_once, {{"url", ArgType::text}}},
    {"open_notification_settings", RunMode::at_once, {}},
    {"open_url", RunMode::at_once, {{"path", ArgType::text}}},
    {"remove_template_folder", RunMode::at_once, {{"path", ArgType::text}}},
    {"rename_template_folder", RunMode::at_once, {{"path", ArgType::text}, {"name", ArgType::text}}},
    {"reset_output_dir", RunMode::at_once, {}},
    {"reveal_path", RunMode::at_once, {{"path", ArgType::text}}},
    {"save_settings", RunMode::task, {{"settings", ArgType::record, "Settings"}}},
    {"set_notifications", RunMode::at_once, {{"notifications", ArgType::record, "Notifications"}}},
    {"set_petition_prefix", RunMode::at_once, {{"prefix", ArgType::text}}},
    {"set_save_next_to_source", RunMode::at_once, {{"on", ArgType::boolean}}},
    {"template_list", RunMode::task, {}},
    {"archive_reader", RunMode::task, {{"group", ArgType::text}, {"id", ArgType::text}, {"terms", ArgType::opt_text}, {"madde", ArgType::opt_text}, {"context", ArgType::opt_text}}},
    {"archive_search", RunMode::task, {{"tool", ArgType::text}, {"args", ArgType::any}}},
    {"fact_search", RunMode::task, {{"text", ArgType::text}, {"scope", ArgType::text}, {"onEvent", ArgType::channel}}},
    {"firm_get", RunMode::at_once, {}},
    {"firm_save", RunMode::task, {{"firm", ArgType::opt_record, "Firm"}, {"lawyersHere", ArgType::opt_text_list}}},
    {"login", RunMode::task, {}},
    {"logout", RunMode::task, {}},
    {"refresh_profile", RunMode::task, {}},
    {"rule_delete", RunMode::at_once, {{"slug", ArgType::text}}},
    {"rule_proposals", RunMode::at_once, {{"answer", ArgType::text}}},
    {"rule_save", RunMode::at_once, {{"rule", ArgType::record, "Proposal"}}},
    {"rules_list", RunMode::at_once, {}},
    {"rules_open_folder", RunMode::at_once, {}},
    {"rules_sync", RunMode::task, {}},
    {"search_hide", RunMode::at_once, {}},
    {"search_show", RunMode::task, {{"bounds", ArgType::record, "Bounds"}}},
    {"case_folder_list", RunMode::at_once, {}},
    {"library_list", RunMode::at_once, {}},
    {"library_open", RunMode::at_once, {{"path", ArgType::text}}},
    {"ocr_done", RunMode::task, {{"id", ArgType::number}, {"text", ArgType::opt_text}, {"error", ArgType::opt_text}}},
    {"pdf_bytes", RunMode::at_once, {{"id", ArgType::number}}},
    {"are_files", RunMode::at_once, {{"paths", ArgType::text_list}}},
    {"chat_attach_case", RunMode::task, {{"source", ArgType::text}, {"label", ArgType::record, "DocumentLabel"}, {"tab", ArgType::text}}},
    {"chat_attach_folder", RunMode::task, {{"tab", ArgType::text}, {"files", ArgType::opt_boolean}}},
    {"chat_attach_path", RunMode::task, {{"path", ArgType::text}, {"tab", ArgType::text}}},
    {"chat_attach_paths", RunMode::task, {{"tab", ArgType::text}, {"paths", ArgType::text_list}}},
    {"chat_close", RunMode::task, {{"tab", ArgType::text}}},
    {"chat_delete", RunMode::task, {{"id", ArgType::text}}},
    {"chat_detach_folder", RunMode::task, {{"path", ArgType::text}, {"tab", ArgType::text}}},
    {"chat_folders", RunMode::task, {{"tab", ArgType::text}}},
    {"chat_interject", RunMode::task, {{"tab", ArgType::text}, {"text", ArgType::text}}},
    {"chat_keep_waiting", RunMode::task, {{"tab", ArgType::text}}},
    {"chat_list", RunMode::task, {}},
    {"chat_open", RunMode::task, {{"id", ArgType::text}, {"tab", ArgType::text}}},
    {"chat_rename", RunMode::at_once, {{"id", ArgType::text}, {"title", ArgType::text}}},
    {"chat_reset", RunMode::task, {{"tab", ArgType::text}}},
    {"chat_rewind", RunMode::task, {{"tab", ArgType::text}, {"turn", ArgType::number}, {"turns", ArgType::number}, {"before", ArgType::object_list, "message"}}},
    {"chat_save", RunMode::task, {{"messages", ArgType::object_list, "message"}, {"tab", ArgType::text}}},
    {"chat_stop", RunMode::task, {{"tab", ArgType::text}}},
    {"agent_models", RunMode::task, {{"provider", ArgType::provider}}},
    {"chat_send", RunMode::task, {{"text", ArgType::text}, {"onEvent", ArgType::channel}, {"tab", ArgType::text}, {"hint", ArgType::opt_text}}},
    {"provider_models", RunMode::task, {{"provider", ArgType::provider}, {"key", ArgType::opt_text}, {"localUrl", ArgType::opt_text}}},
    {"set_provider_key", RunMode::at_once, {{"provider", ArgType::provider}, {"key", ArgType::text}}},
    {"list_clients", RunMode::at_once, {}},
    {"set_client", RunMode::at_once, {{"id", ArgType::text}, {"connect", ArgType::boolean}}},
    {"setup_install", RunMode::task, {{"provider", ArgType::provider}, {"onLine", ArgType::channel}}},
    {"setup_login", RunMode::task, {{"provider", ArgType::provider}, {"onLine", ArgType::channel}}},
    {"setup_test", RunMode::task, {{"onEvent", ArgType::channel}}},
    {"answer_export", RunMode::task, {{"answer", ArgType::text}, {"format", ArgType::text}, {"tab", ArgType::text}, {"date", ArgType::text}}},
    {"fill_petition_placeholders", RunMode::task, {{"paths", ArgType::text_list}, {"replacements", ArgType::pairs}, {"pdf", ArgType::object_list, "PdfSource"}}},
    {"petition_from_answer", RunMode::task, {{"answer", ArgType::text}, {"formats", ArgType::text_list}, {"tab", ArgType::text}, {"date", ArgType::text}}},
    {"forget_logins", RunMode::task, {}},
    {"portal_call", RunMode::task, {{"portal", ArgType::text}, {"endpoint", ArgType::text}, {"body", ArgType::any}}},
    {"portal_download", RunMode::task, {{"portal", ArgType::text}, {"path", ArgType::text}, {"query", ArgType::pairs}, {"label", ArgType::record, "DocumentLabel"}}},
    {"portal_login", RunMode::task, {{"portal", ArgType::text}}},
    {"portal_logout", RunMode::task, {{"portal", ArgType::text}}},
    {"portal_page", RunMode::task, {{"portal", ArgType::text}, {"path", ArgType::text}}},
    {"portal_status", RunMode::task, {{"portal", ArgType::text}}},
    {"saved_logins", RunMode::at_once, {}},
    {"uets_download", RunMode::task, {{"messageId", ArgType::text}, {"partId", ArgType::text}, {"label", ArgType::record, "DocumentLabel"}}},
    {"uets_folders", RunMode::task, {}},
    {"uets_logout", RunMode::task, {}},
    {"uets_message", RunMode::task, {{"messageId", ArgType::text}}},
    {"uets_messages", RunMode::task, {{"folderId", ArgType::text}, {"total", ArgType::number}}},
    {"uets_request_code", RunMode::task, {{"tckn", ArgType::text}, {"password", ArgType::text}}},
    {"uets_status", RunMode::task, {}},
    {"uets_verify", RunMode::task, {{"tckn", ArgType::text}, {"password", ArgType::text}, {"code", ArgType::text}}},
    {"uyap_auto_login", RunMode::task, {}},
    {"uyap_case", RunMode::task, {{"caseId", ArgType::text}, {"court", ArgType::opt_text}}},
    {"uyap_certificates", RunMode::task, {}},
    {"uyap_chamber_files", RunMode::task, {{"court", ArgType::text}, {"chamber", ArgType::text}}},
    {"uyap_chambers", RunMode::task, {{"court", ArgType::text}}},
    {"uyap_courts", RunMode::task, {{"category", ArgType::text}, {"unitType", ArgType::text}, {"closed", ArgType::boolean}}},
    {"uyap_disconnect", RunMode::task, {}},
    {"uyap_download", RunMode::task, {{"caseId", ArgType::text}, {"documentId", ArgType::text}, {"label", ArgType::record, "DocumentLabel"}}},
    {"uyap_login", RunMode::task, {{"certificateId", ArgType::text}, {"pin", ArgType::text}}},
    {"uyap_logout", RunMode::task, {}},
    {"uyap_search", RunMode::task, {{"filter", ArgType::record, "CaseFilter"}}},
    {"uyap_status", RunMode::task, {}},
  };
  // Returning a reference matters: the index in find_command and Entry::spec keep addresses of
  // these rows, which a returned copy would leave dangling. The vector is const, so no later
  // growth can move the rows either.
  return commands;
}

}  // namespace

// The span views the static vector and owns nothing. Its order is that of the rows above, which
// are not sorted by name, so a caller that needs sorted names must sort them, as
// registered_commands does with its own list.
std::span<const CommandSpec> command_table() { return table(); }

// The result points to the row itself, so callers may keep it, as register_command does in
// Entry::spec. The lookup does not touch the registry's mutex, which is why registered_commands
// can call it while holding that mutex.
const CommandSpec* find_command(std::string_view name) {
  // Built by the first call; the language makes other threads wait until a function-local static
  // is ready. The keys are views of the rows' names, which are string literals, so no text is
  // copied and none can go away under the index.
  static const std::unordered_map<std::string_view, const CommandSpec*> index = [] {
    std::unordered_map<std::string_view, const CommandSpec*> m;
    // c must be a reference, since the address of a copy would point to a loop variable that is
    // gone after its round. emplace keeps the first row for a name, so a repeated name would leave
    // the later row out of lookups although command_table would still show it.
    for (const CommandSpec& c : table()) m.emplace(c.name, &c);
    return m;
  }();
  // Names match byte for byte, with no trimming or change of case: "chat_list" is found, while
  // "Chat_List" and "chat_list " with a trailing space are not. An empty name gives nullptr too,
  // because no row has one.
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

}  // namespace zelvo::commands
