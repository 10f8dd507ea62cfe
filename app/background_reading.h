// The background reader wired to the application: its registries are fields
// of AppState, its events go out through the application handle.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "app_state.h"
#include "base/error.h"
#include "base/json.h"
#include "commands/command.h"
#include "documents/reading.h"
#include "documents/store.h"

namespace zelvo::app {

// Whether the shell accepts `name` as an event name: non-empty, and only
// ASCII letters, digits, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name);

// Sends one application-wide event; an invalid name or a payload that cannot
// be serialised is the error.
Result<void> emit_to_ui(commands::AppHandle& app, std::string_view event, const Json& payload);

// The reader's view of the state; the handle is kept for the reading tasks.
documents::ReadingContext reading_context(std::shared_ptr<commands::AppHandle> app, AppState& state);

// Queues the PDFs and TIFFs of the list for background reading; returns at once.
void start_text_reading(std::shared_ptr<commands::AppHandle> app, AppState& state,
                        const std::vector<std::filesystem::path>& paths);

// Drops every read request the interface has not answered: a new page load
// (reload, or recovery after a crash of the web process) has forgotten them, so
// their waits end at once instead of running to their limits, and the documents
// are read again the next time they are queued.
void forget_interface_requests(AppState& state);

// What the download commands hand to store_downloaded_document: queues the stored path.
documents::QueueReading reading_queue(std::shared_ptr<commands::AppHandle> app, AppState& state);

}  // namespace zelvo::app
