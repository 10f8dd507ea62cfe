/*
 * Shows GTK questions and file choosers for callers on other threads and blocks them until the
 * user has answered. A call makes a one-shot channel, posts the dialog's creation to the main loop
 * and waits; the response handler sends the result and disposes of the dialog. A call from the
 * main thread would block the very loop that has to show the dialog. Cancelling and a closed
 * channel look alike to the caller: false, no folder or an empty list.
 */
#include "dialogs.h"

#include <gtk/gtk.h>

#include <functional>

#include "base/sync.h"
#include "platform/main_loop.h"

namespace zelvo::platform {

namespace fs = std::filesystem;

namespace {

// The answer channel of one open dialog. The work posted to the main loop holds it;
// if that work is dropped unrun, the channel closes and the caller is not left waiting.
template <class T>
struct Pending {
  OneShotSender<T> reply;
};
template <class T>
using PendingRef = std::shared_ptr<Pending<T>>;

// The list and the names in it belong to the caller, so each name is freed once its path has been
// copied. An empty selection is a null list and gives an empty vector.
std::vector<fs::path> chosen_files(GtkFileChooser* chooser) {
  std::vector<fs::path> out;
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* n = names; n; n = n->next) {
    out.emplace_back(static_cast<const char*>(n->data));
    g_free(n->data);
  }
  g_slist_free(names);
  return out;
}

class GtkDialogs final : public commands::Dialogs {
 public:
  explicit GtkDialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}

  std::optional<fs::path> pick_folder(const std::string& title, const std::optional<fs::path>& start) override {
    auto files = choose(title, start, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false);
    if (files.empty()) return std::nullopt;
    return files.front();
  }

  std::vector<fs::path> pick_files(const std::string& title, const std::optional<fs::path>& start) override {
    return choose(title, start, GTK_FILE_CHOOSER_ACTION_OPEN, true);
  }

  bool ask(const commands::Question& q) override {
    auto [tx, rx] = make_oneshot<bool>();
    auto pending = std::make_shared<Pending<bool>>(Pending<bool>{std::move(tx)});
    post_main([q, pending] {
      // The message goes in through "%s", so a text such as "50% done" is shown as written and not
      // read as a format.
      GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, q.warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_QUESTION,
                                                 GTK_BUTTONS_NONE, "%s", q.message.c_str());
      gtk_window_set_title(GTK_WINDOW(dialog), q.title.c_str());
      gtk_dialog_add_button(GTK_DIALOG(dialog), q.cancel.c_str(), GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(dialog), q.confirm.c_str(), GTK_RESPONSE_ACCEPT);
      // Cancel is the default, so pressing Enter straight away does not confirm.
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
      // The dialog has no parent window to stay in front of, so it asks to be kept above the
      // others.
      gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
      // The handler gets a heap copy of the shared pointer, since the posted work ends while the
      // dialog is still open and its own copy goes with it. The handler deletes that copy after
      // sending. Closing the window gives a response other than ACCEPT and so counts as no.
      g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                         auto* p = static_cast<PendingRef<bool>*>(data);
                         (*p)->reply.send(response == GTK_RESPONSE_ACCEPT);
                         delete p;
                         gtk_widget_destroy(GTK_WIDGET(d));
                       }),
                       new PendingRef<bool>(pending));
      gtk_widget_show_all(dialog);
    });
    // A dialog that could not be shown closes the channel: that is a no.
    return rx.wait().value_or(false);
  }

 private:
  std::vector<fs::path> choose(const std::string& title, const std::optional<fs::path>& start,
                               GtkFileChooserAction action, bool multiple) {
    auto [tx, rx] = make_oneshot<std::vector<fs::path>>();
    auto pending = std::make_shared<Pending<std::vector<fs::path>>>(Pending<std::vector<fs::path>>{std::move(tx)});
    // Capturing `this` works because the caller stays inside this method, waiting below, until the
    // answer has been sent or the work dropped.
    post_main([this, title, start, action, multiple, pending] {
      // The parent is asked for on the main thread at the moment of opening, so it is the window
      // that exists then; null gives a chooser without a parent.
      GtkWindow* parent = parent_ ? parent_() : nullptr;
      GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), parent, action, "Seç", "Vazgeç");
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
      gtk_file_chooser_set_select_multiple(chooser, multiple);
      // Limited to local files, because the answer is read as file names and a remote entry may
      // have none.
      gtk_file_chooser_set_local_only(chooser, TRUE);
      if (start) gtk_file_chooser_set_current_folder(chooser, start->c_str());
      g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                         auto* p = static_cast<PendingRef<std::vector<fs::path>>*>(data);
                         std::vector<fs::path> files;
                         // The files are read before the dialog is released below. Any response
                         // but ACCEPT leaves the vector empty.
                         if (response == GTK_RESPONSE_ACCEPT) files = chosen_files(GTK_FILE_CHOOSER(d));
                         (*p)->reply.send(std::move(files));
                         delete p;
                         // A native chooser is not a widget: dropping the reference from its
                         // creation releases it, where the message dialog above is destroyed.
                         g_object_unref(d);
                       }),
                       new PendingRef<std::vector<fs::path>>(pending));
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    });
    return rx.wait().value_or(std::vector<fs::path>{});
  }

  std::function<GtkWindow*()> parent_;
};

}  // namespace

std::unique_ptr<commands::Dialogs> make_gtk_dialogs(std::function<GtkWindow*()> parent) {
  return std::make_unique<GtkDialogs>(std::move(parent));
}

}  // namespace zelvo::platform
