// Recording stand-ins for the desktop facilities, for tests without a display.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/desktop.h"

namespace zelvo::testing {

class RecordingOpener final : public commands::Opener {
 public:
  struct Entry {
    std::string action;  // "url", "path", "reveal"
    std::string target;
  };
  Result<void> open_url(const std::string& url) override { return record("url", url); }
  Result<void> open_path(const std::filesystem::path& path) override { return record("path", path.string()); }
  Result<void> reveal(const std::filesystem::path& path) override { return record("reveal", path.string()); }

  std::vector<Entry> entries() const {
    std::lock_guard l(m_);
    return entries_;
  }
  // The next calls fail with this text.
  void fail_with(std::optional<std::string> error) {
    std::lock_guard l(m_);
    error_ = std::move(error);
  }
  // Called with every URL that opens (a stand-in browser), after it is recorded.
  void on_url(std::function<void(const std::string&)> browser) {
    std::lock_guard l(m_);
    browser_ = std::move(browser);
  }

 private:
  Result<void> record(std::string action, std::string target) {
    std::function<void(const std::string&)> browser;
    {
      std::lock_guard l(m_);
      entries_.push_back({action, target});
      if (error_) return fail(*error_);
      if (action == "url") browser = browser_;
    }
    if (browser) browser(target);
    return {};
  }
  mutable std::mutex m_;
  std::vector<Entry> entries_;
  std::optional<std::string> error_;
  std::function<void(const std::string&)> browser_;
};

class RecordingNotifier final : public commands::DesktopNotifier {
 public:
  struct Entry {
    std::string title, body;
    bool sound;
  };
  Result<void> notify(const std::string& title, const std::string& body, bool sound) override {
    std::lock_guard l(m_);
    entries_.push_back({title, body, sound});
    if (error_) return fail(*error_);
    return {};
  }
  std::vector<Entry> entries() const {
    std::lock_guard l(m_);
    return entries_;
  }
  void fail_with(std::optional<std::string> error) {
    std::lock_guard l(m_);
    error_ = std::move(error);
  }

 private:
  mutable std::mutex m_;
  std::vector<Entry> entries_;
  std::optional<std::string> error_;
};

// Answers dialogs from a script set by the test; an empty script means "cancelled".
class ScriptedDialogs final : public commands::Dialogs {
 public:
  std::optional<std::filesystem::path> pick_folder(const std::string& title,
                                                   const std::optional<std::filesystem::path>& start) override {
    std::lock_guard l(m_);
    titles_.push_back(title);
    starts_.push_back(start);
    if (folders_.empty()) return std::nullopt;
    auto next = folders_.front();
    folders_.pop_front();
    return next;
  }
  std::vector<std::filesystem::path> pick_files(const std::string& title,
                                                const std::optional<std::filesystem::path>& start) override {
    std::lock_guard l(m_);
    titles_.push_back(title);
    starts_.push_back(start);
    if (files_.empty()) return {};
    auto next = files_.front();
    files_.pop_front();
    return next;
  }
  bool ask(const commands::Question& question) override {
    std::lock_guard l(m_);
    titles_.push_back(question.title);
    questions_.push_back(question);
    if (answers_.empty()) return false;
    bool next = answers_.front();
    answers_.pop_front();
    return next;
  }

  void push_folder(std::optional<std::filesystem::path> folder) {
    std::lock_guard l(m_);
    folders_.push_back(std::move(folder));
  }
  void push_files(std::vector<std::filesystem::path> files) {
    std::lock_guard l(m_);
    files_.push_back(std::move(files));
  }
  void push_answer(bool yes) {
    std::lock_guard l(m_);
    answers_.push_back(yes);
  }
  std::vector<std::string> titles() const {
    std::lock_guard l(m_);
    return titles_;
  }
  // The folder each picker opened in, in call order.
  std::vector<std::optional<std::filesystem::path>> starts() const {
    std::lock_guard l(m_);
    return starts_;
  }
  std::vector<commands::Question> questions() const {
    std::lock_guard l(m_);
    return questions_;
  }

 private:
  mutable std::mutex m_;
  std::deque<std::optional<std::filesystem::path>> folders_;
  std::deque<std::vector<std::filesystem::path>> files_;
  std::deque<bool> answers_;
  std::vector<std::string> titles_;
  std::vector<commands::Question> questions_;
  std::vector<std::optional<std::filesystem::path>> starts_;
};

}  // namespace zelvo::testing
