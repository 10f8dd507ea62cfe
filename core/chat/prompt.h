// The fixed texts put in front of the model and the small functions that
// assemble them: the base system prompt with the file instructions, the
// petition instructions, the user's templates, the restart note, and the two
// detectors that decide from the user's words which of them a turn gets.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/provider.h"
#include "templates/catalog.h"

namespace zelvo::chat {

// The base prompt, two line feeds, the file instructions (DOSYALAR).
const std::string& base_system_prompt();
// base_system_prompt, and the configuration's extra system text after two
// line feeds when that text is not empty.
std::string system_prompt(const ProviderConfig& config);
// The petition instructions (DİLEKÇE).
const std::string& petition_instructions();

// The templates section and the folders it lists.
struct TemplatesSection {
  std::vector<std::string> folder_paths;  // in order; the tools may read them
  std::string text;
};
// From the effective template folders of the settings: those that are
// existing folders, and their catalog. Absent when the catalog is empty.
std::optional<TemplatesSection> templates_prompt_section(const std::vector<settings::TemplateFolder>& folders);

// The message to send: the restart note around it when the slot holds a
// note. The slot is left empty either way.
std::string wrap_pending_context(std::optional<std::string>& pending_context, std::string_view message);

// Whether the intent (the message and the hint of recent messages) asks for a
// petition or a file: the petition instructions are added.
bool detect_petition_request(std::string_view intent);
// Whether the intent asks for a document to be written: the templates are added.
bool detect_document_request(std::string_view intent);

}  // namespace zelvo::chat
