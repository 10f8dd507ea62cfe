// The GTK dialogs in a real X server: a task thread waits while the main loop
// shows the dialog, and the answer is the button that was pressed.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <gdk/gdkx.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <fstream>
#include <thread>

#include "base/process.h"
#include "platform/dialogs.h"
#include "fakes/test_env.h"
#include "fakes/xvfb.h"

namespace zelvo::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class GtkDialogsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new testing::Xvfb();
    ready_ = !server_->display().empty() && gtk_init_check(nullptr, nullptr);
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "no X server could be started";
    char tmpl[] = "/tmp/zelvo-dialogs-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Runs the main loop until `done` is ready, calling `act` once a toplevel of type `type` shows.
  template <class T>
  T drive(std::future<T> done, GType type, const std::function<void(GtkWindow*)>& act) {
    bool acted = false;
    EXPECT_TRUE(testing::eventually([&] {
      if (done.wait_for(0s) == std::future_status::ready) return true;
      pump();
      if (!acted) {
        GList* tops = gtk_window_list_toplevels();
        for (GList* l = tops; l; l = l->next) {
          if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, type) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) {
            act(GTK_WINDOW(l->data));
            acted = true;
            break;
          }
        }
        g_list_free(tops);
      }
      return false;
    }, 20s, 5ms));
    EXPECT_TRUE(acted);
    return done.get();
  }

  // Runs the main loop until `ready` holds (the chooser loads folders asynchronously).
  static bool pump_until(const std::function<bool()>& ready) {
    return testing::eventually([&] {
      if (ready()) return true;
      pump();
      return false;
    }, 5s, 5ms);
  }
  static void pump() {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }

  static std::string current_folder(GtkWindow* w) {
    gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(w));
    std::string out = current ? current : "";
    g_free(current);
    return out;
  }

  static std::string label_of(GtkWindow* dialog, int response) {
    GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    return b && GTK_IS_BUTTON(b) ? gtk_button_get_label(GTK_BUTTON(b)) : "";
  }

  static inline testing::Xvfb* server_ = nullptr;
  static inline bool ready_ = false;
  fs::path dir_;
  std::unique_ptr<commands::Dialogs> dialogs_ = make_gtk_dialogs();
};

TEST_F(GtkDialogsTest, AlertAnswersTrueOnlyForTheConfirmingButton) {
  const commands::Question q{"Vadri Zelvo", "Silinsin mi?", "Onayla", "Vazgeç", true};
  struct Case {
    const char* press;  // a button label, or nullptr to close the window
    bool answer;
  };
  for (const Case& c : {Case{"Onayla", true}, Case{"Vazgeç", false}, Case{nullptr, false}}) {
    auto done = std::async(std::launch::async, [&] { return dialogs_->ask(q); });
    const bool answer = drive(std::move(done), GTK_TYPE_MESSAGE_DIALOG, [&](GtkWindow* w) {
      EXPECT_STREQ(gtk_window_get_title(w), "Vadri Zelvo");
      gchar* text = nullptr;
      g_object_get(w, "text", &text, nullptr);
      EXPECT_STREQ(text, "Silinsin mi?");
      g_free(text);
      GtkMessageType kind;
      g_object_get(w, "message-type", &kind, nullptr);
      EXPECT_EQ(kind, GTK_MESSAGE_WARNING);
      EXPECT_EQ(label_of(w, GTK_RESPONSE_ACCEPT), "Onayla");
      EXPECT_EQ(label_of(w, GTK_RESPONSE_CANCEL), "Vazgeç");
      if (c.press) {
        const int response = std::string(c.press) == "Onayla" ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL;
        gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(w), response)));
      } else {
        gtk_window_close(w);
      }
    });
    EXPECT_EQ(answer, c.answer) << (c.press ? c.press : "closed");
  }
}

TEST_F(GtkDialogsTest, FolderPickerOpensAtTheStartFolderAndAnswersTheChoice) {
  fs::create_directories(dir_ / "Evraklar" / "Seçilen");
  const fs::path start = dir_ / "Evraklar";
  auto done = std::async(std::launch::async, [&] { return dialogs_->pick_folder("Evrakların indirileceği klasör", start); });
  auto chosen = drive(std::move(done), GTK_TYPE_FILE_CHOOSER_DIALOG, [&](GtkWindow* w) {
    EXPECT_STREQ(gtk_window_get_title(w), "Evrakların indirileceği klasör");
    EXPECT_TRUE(pump_until([&] { return !current_folder(w).empty(); }));
    EXPECT_EQ(fs::path(current_folder(w)), start);
    // The user steps into the folder and accepts it.
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(w), (start / "Seçilen").c_str());
    EXPECT_TRUE(pump_until([&] { return fs::path(current_folder(w)) == start / "Seçilen"; }));
    gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT);
  });
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, start / "Seçilen");

  auto cancelled = std::async(std::launch::async, [&] { return dialogs_->pick_folder("Klasör", start); });
  EXPECT_EQ(drive(std::move(cancelled), GTK_TYPE_FILE_CHOOSER_DIALOG,
                  [&](GtkWindow* w) { gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL); }),
            std::nullopt);
}

TEST_F(GtkDialogsTest, FilePickerAllowsSeveralFilesAndAnswersTheSelection) {
  for (const char* name : {"a.pdf", "b.udf", "c.docx"}) std::ofstream(dir_ / name) << "x";
  auto done = std::async(std::launch::async, [&] { return dialogs_->pick_files("Dosyalar", dir_); });
  auto files = drive(std::move(done), GTK_TYPE_FILE_CHOOSER_DIALOG, [&](GtkWindow* w) {
    EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(w)));
    EXPECT_TRUE(pump_until([&] { return !current_folder(w).empty(); }));
    auto selected = [&] {
      GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(w));
      const guint n = g_slist_length(names);
      g_slist_free_full(names, g_free);
      return n;
    };
    gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(w), (dir_ / "c.docx").c_str());
    EXPECT_TRUE(pump_until([&] { return selected() == 1; }));
    gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT);
  });
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<fs::path>{dir_ / "c.docx"}));
}

// The user at the keyboard: xdotool gives the dialog the focus and sends real
// key presses through the X server while this thread runs the main loop.
TEST_F(GtkDialogsTest, FolderPickerAnswersKeysTypedByTheUser) {
  if (!find_program("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  fs::create_directories(dir_ / "Evraklar" / "Seçilen");
  const fs::path start = dir_ / "Evraklar";
  auto xdotool = [](std::vector<std::string> argv) {
    argv.insert(argv.begin(), "xdotool");
    ProcessOptions o;
    o.argv = std::move(argv);
    auto r = run_and_capture(o, {}, std::chrono::seconds(10));
    return r && r->status.success();
  };
  struct Case {
    const char* what;
    std::optional<fs::path> typed;  // a folder typed into the location field and accepted; else Escape
  } cases[] = {{"typed and accepted", start / "Seçilen"}, {"escaped", std::nullopt}};
  for (const Case& c : cases) {
    auto done = std::async(std::launch::async, [&] { return dialogs_->pick_folder("Klasör seçin", start); });
    bool keys_ok = true;
    auto chosen = drive(std::move(done), GTK_TYPE_FILE_CHOOSER_DIALOG, [&](GtkWindow* w) {
      EXPECT_TRUE(pump_until([&] { return !current_folder(w).empty(); }));
      const std::string xid = std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(w))));
      // Each key stroke is sent from another thread while this one keeps the dialog
      // running, and the next is sent only once the dialog shows the effect of the last.
      auto send = [&](std::vector<std::string> argv) {
        auto sent = std::async(std::launch::async, [&, argv] { return xdotool(argv); });
        pump_until([&] { return sent.wait_for(0s) == std::future_status::ready; });
        const bool ok = sent.get();
        keys_ok = keys_ok && ok;
        return ok;
      };
      auto location_text = [&]() -> std::string {
        GtkWidget* focus = gtk_window_get_focus(w);
        return focus && GTK_IS_ENTRY(focus) ? gtk_entry_get_text(GTK_ENTRY(focus)) : "";
      };
      if (!send({"windowfocus", "--sync", xid})) return;
      if (!c.typed) {
        send({"key", "Escape"});
        return;
      }
      const std::string typed = c.typed->string() + "/";
      if (!send({"key", "ctrl+l"})) return;
      // xdotool types a letter outside the keyboard map by remapping a spare
      // key for a moment; on a busy machine the X server can see the press
      // before the new map and drop the letter. The dialog is not at fault
      // then, so the whole field is typed again, a bounded number of times.
      bool shown = false;
      for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
        if (attempt > 0 && !send({"key", "ctrl+a"})) return;
        if (!send({"type", "--delay", "20", typed})) return;
        shown = pump_until([&] { return location_text() == typed; });
      }
      EXPECT_TRUE(shown) << location_text();
      // The first Return steps into the typed folder, the second accepts it.
      send({"key", "--delay", "300", "Return", "Return"});
    });
    EXPECT_EQ(chosen, c.typed) << c.what;
    EXPECT_TRUE(keys_ok) << c.what;
  }
}

}  // namespace
}  // namespace zelvo::platform
