#include "platform/dialogs.h"

#include <future>

namespace zelvo::platform {

namespace {

// Runs `work` on the main thread and waits for its result.
template <class T>
T on_main(std::function<T()> work) {
  if (g_main_context_is_owner(g_main_context_default())) return work();
  std::packaged_task<T()> task(std::move(work));
  auto result = task.get_future();
  auto* heap = new std::packaged_task<T()>(std::move(task));
  g_main_context_invoke(nullptr, +[](gpointer data) -> gboolean {
    auto* t = static_cast<std::packaged_task<T()>*>(data);
    (*t)();
    delete t;
    return G_SOURCE_REMOVE;
  }, heap);
  return result.get();
}

class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}

  std::optional<std::filesystem::path> pick_folder(const std::string& title,
                                                   const std::optional<std::filesystem::path>& start) override {
    return on_main<std::optional<std::filesystem::path>>([&]() -> std::optional<std::filesystem::path> {
      GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), parent(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                                 "Seç", "Vazgeç");
      if (start) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start->c_str());
      std::optional<std::filesystem::path> out;
      if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
          out = std::filesystem::path(name);
          g_free(name);
        }
      }
      g_object_unref(dialog);
      return out;
    });
  }

  std::vector<std::filesystem::path> pick_files(const std::string& title) override {
    return on_main<std::vector<std::filesystem::path>>([&] {
      GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), parent(), GTK_FILE_CHOOSER_ACTION_OPEN,
                                                                 "Seç", "Vazgeç");
      gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), TRUE);
      std::vector<std::filesystem::path> out;
      if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* it = names; it; it = it->next) {
          out.emplace_back(static_cast<char*>(it->data));
          g_free(it->data);
        }
        g_slist_free(names);
      }
      g_object_unref(dialog);
      return out;
    });
  }

  bool ask(const std::string& title, const std::string& message) override {
    return on_main<bool>([&] {
      GtkWidget* dialog = gtk_message_dialog_new(parent(), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                                 "%s", title.c_str());
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
      gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Hayır", GTK_RESPONSE_NO, "Evet", GTK_RESPONSE_YES, nullptr);
      const bool yes = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_YES;
      gtk_widget_destroy(dialog);
      return yes;
    });
  }

 private:
  GtkWindow* parent() const { return parent_ ? parent_() : nullptr; }
  std::function<GtkWindow*()> parent_;
};

}  // namespace

std::unique_ptr<Dialogs> make_gtk_dialogs(std::function<GtkWindow*()> parent) {
  return std::make_unique<GtkDialogs>(std::move(parent));
}

}  // namespace zelvo::platform
