/*
 * Builds the text that describes a case folder: a header, the case summaries, the documents named
 * in the tables, then the remaining files, each document with a note on how far its text is
 * available. case_folder_listing does this work; folder_summary shortens a long result to counts
 * per sub-folder, and DocumentLineFinder hands out matching document lines one at a time. These
 * users recognise a document by the leading "- " of its line, so that form ties them together. The
 * last two functions choose the files that can be read and the PDFs that still need reading.
 */
#include "documents/listing.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>
#include <sodium.h>

#include "base/folders.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/text.h"
#include "documents/cache.h"
#include "documents/store.h"
#include "documents/text.h"

namespace zelvo::documents {

namespace fs = std::filesystem;

namespace {

// Eleven bytes long, the length page_count tests for.
constexpr std::string_view kPageMark = "--- [Sayfa ";
constexpr std::string_view kListsFolder = "listeler";
// Compared exactly with the result of dispatcher_extension, so entries are lower case and have no
// dot.
constexpr std::array<std::string_view, 12> kReadableExtensions = {"pdf", "udf", "docx", "doc", "zip",  "eyp",
                                                                  "tif", "tiff", "txt", "rtf", "xml", "html"};

std::string name_of(const fs::path& path) { return path.has_filename() ? path.filename().string() : std::string(); }

// Lines split at "\n", a trailing "\r" removed from each.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text`, which must outlive them. "a\r\nb\n" gives "a", "b" and an empty
  // last line; an empty text gives one empty line.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// The bullet must stay the same as the one case_folder_listing writes, or folder_summary would
// count nothing and DocumentLineFinder would find nothing.
bool is_document_line(std::string_view line) { return line.size() >= 2 && line.starts_with("- "); }

bool components_start_with(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (const auto& part : root) {
    if (part.empty()) continue;
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

// The real place of a path lies within the (already resolved) root.
bool resolves_within(const fs::path& path, const fs::path& resolved_root) {
  // A path that cannot be resolved counts as outside.
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  return !ec && components_start_with(real, resolved_root);
}

// One matching component anywhere in the path is enough, but it must match as a whole.
bool in_store_folder(const fs::path& path) {
  for (const auto& part : path) {
    if (part.native() == kStoreFolder || part.native() == kLegacyStoreFolder) return true;
  }
  return false;
}

// Returns false once the walk must end (the list is full).
bool walk(const fs::path& folder, const fs::path& resolved_root, std::vector<fs::path>& list, int depth) {
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return true;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  // Sorting by name makes the order repeatable, which also decides which files are left out when
  // the list fills up.
  std::sort(entries.begin(), entries.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  for (const fs::path& entry : entries) {
    if (list.size() >= kWalkMaxFiles) return false;
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      // A link is followed only when its target stays inside the root.
      if (!resolves_within(entry, resolved_root) || ::stat(entry.c_str(), &st) != 0) continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // The root has depth 0, so files are found at most kWalkMaxDepth folders below it. The limit
      // also ends the descent when a link points back to a folder above it.
      if (depth < kWalkMaxDepth && name_of(entry) != kLegacyStoreFolder) {
        // A full list stops every level at once by passing false upwards.
        if (!walk(entry, resolved_root, list, depth + 1)) return false;
      }
    } else if (S_ISREG(st.st_mode)) {
      // The path is kept as walked, not resolved, so that display_relative can match it against
      // the base.
      list.push_back(entry);
    }
  }
  return true;
}

std::string sha256_hex(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char b : digest) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

std::string optional_path_text(const std::optional<fs::path>& path) { return path ? path_text(*path) : std::string(); }

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// The files to list and the folder their shown paths are relative to.
struct RootView {
  std::vector<fs::path> files;
  fs::path base;
};

// A single file is treated as a listing of one: /a/b/x.pdf gives that file with the base /a/b. A
// bare file name has no parent and serves as its own base.
RootView view_of(const fs::path& root) {
  std::error_code ec;
  if (fs::is_regular_file(root, ec)) {
    const fs::path parent = root.parent_path();
    return {{root}, parent.empty() ? root : parent};
  }
  return {walk_case_folder(root), root};
}

// Takes the largest of three values: 3 page marks and 5 page images give 5, and a text with
// neither still counts as one page.
std::size_t page_count(std::string_view text, const fs::path& path) {
  std::size_t marks = 0;
  for (const std::string_view line : split_lines(text)) {
    if (line.size() >= 11 && line.starts_with(kPageMark)) ++marks;
  }
  return std::max<std::size_t>({marks, page_image_count(path), 1});
}

}  // namespace

// A text with n bars gives n + 1 cells, empty ones included: "a | | c" gives "a", "" and "c".
std::vector<std::string> split_cells(std::string_view text) {
  std::vector<std::string> cells;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = text.find('|', start);
    cells.emplace_back(trim(text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start)));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return cells;
}

std::optional<DocumentRow> parse_document_row(std::string_view line) {
  while (!line.empty() && line.front() == '|') line.remove_prefix(1);
  while (!line.empty() && line.back() == '|') line.remove_suffix(1);
  // With the outer bars gone, "| a | b | c | d | /x/y.pdf |" gives five cells. The first three and
  // the fifth are used; the fourth is ignored, and so are cells after the fifth.
  std::vector<std::string> cells = split_cells(line);
  if (cells.size() < 5) return std::nullopt;
  fs::path path(cells[4]);
  struct stat st {};
  // A row counts only while its file exists as a regular file, links followed, so rows of deleted
  // documents drop out of the listing.
  if (cells[4].empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return DocumentRow{std::move(cells[0]), std::move(cells[1]), std::move(cells[2]), std::move(path)};
}

std::vector<fs::path> walk_case_folder(const fs::path& root) {
  std::vector<fs::path> list;
  std::error_code ec;
  // The resolved root serves only the link test; the walk starts from the root as given, so the
  // results keep the caller's spelling. A root that cannot be resolved gives an empty list.
  const fs::path resolved = fs::canonical(root, ec);
  if (ec) return list;
  walk(root, resolved, list, 0);
  return list;
}

// Decides whether a file belongs among the remaining files. Files in a store folder are shown
// through their tables only, and a path already shown by a table row is not repeated.
bool is_listed_path(const fs::path& path, const std::vector<fs::path>& row_paths) {
  if (in_store_folder(path) || name_of(path).starts_with('.')) return false;
  return std::none_of(row_paths.begin(), row_paths.end(), [&](const fs::path& row) { return row == path; });
}

std::string document_note(bool with_copies, const fs::path& path) {
  const bool scanned = is_scanned_image(path);
  // A stored failure outranks everything else, so neither a copy nor a cached text is looked for
  // after it.
  if (auto reason = cached_failure_reason(path)) {
    if (scanned) {
      // Final full stops are dropped, so a reason "okunamadı." enters the note as "okunamadı". The
      // view points into `reason`, which lives until the return.
      std::string_view shown = trim(*reason);
      while (shown.ends_with('.')) shown.remove_suffix(1);
      return fmt::format(fmt::runtime(msg::kScanFailedNote), shown);
    }
    return fmt::format(fmt::runtime(msg::kFailureNote), pdf_failure_note(path, *reason));
  }
  if (with_copies) {
    // Stays empty unless the document is a scan with at least one page image, and then leaves no
    // trace in the note.
    std::string images;
    if (scanned) {
      const auto dir = page_image_dir(path);
      const std::size_t count = page_image_count(path);
      if (dir && count > 0) {
        images = fmt::format(fmt::runtime(msg::kImagePart), display_relative(*dir, ocr_dir()), count);
      }
    }
    // This may read the document and write its copy, so a listing with copies can cost a full
    // reading for each file.
    if (auto copy = markdown_copy(path)) {
      return fmt::format(fmt::runtime(msg::kCopyNote), display_relative(*copy, metin_dir()), images);
    }
    return scanned ? fmt::format(fmt::runtime(msg::kScanUnreadWithImages), images) : std::string();
  }
  // Without copies only the cache is consulted and no copy is made. Documents that are not scans
  // get no note here.
  const auto text = cached_ocr_text(path);
  if (!text) return scanned ? std::string(msg::kScanUnread) : std::string();
  if (!scanned) return std::string();
  return fmt::format(fmt::runtime(msg::kScanRead), page_count(*text, path), char_count(*text));
}

// The header is the first section from the start, and the number of sections later tells whether
// anything was found. The passes run in a fixed order, because the last one needs the paths
// gathered from the tables.
std::string case_folder_listing(const fs::path& root, bool with_copies) {
  const RootView view = view_of(root);
  std::error_code ec;
  const fs::path resolved_root = fs::canonical(root, ec);
  const bool root_resolved = !ec;

  std::vector<std::string> sections;
  if (with_copies) {
    sections.push_back(fmt::format(fmt::runtime(msg::kHeaderWithCopies), path_text(view.base),
                                   optional_path_text(metin_dir()), optional_path_text(ocr_dir())));
  } else {
    sections.push_back(fmt::format(fmt::runtime(msg::kHeaderWithTools), path_text(view.base)));
  }

  for (const fs::path& file : view.files) {
    if (name_of(file) != kInfoFile) continue;
    auto text = read_file(file);
    if (!text || !is_valid_utf8(*text)) continue;
    sections.emplace_back(cut_chars(*text, kSummaryMaxChars));
  }

  // Shared by all tables, so that the pass over the remaining files can leave out whatever a table
  // has shown.
  std::vector<fs::path> row_paths;
  for (const fs::path& file : view.files) {
    if (name_of(file) != kTableFile) continue;
    const std::string text = read_file(file).value_or(std::string());
    std::vector<std::string> lines;
    for (const std::string_view line : split_lines(text)) {
      // Skips text outside the table, the rule below the heading and the heading row itself.
      if (line.empty() || !line.starts_with('|') || line.starts_with("|---") || line.starts_with("| Tarih")) continue;
      auto row = parse_document_row(line);
      // A table may name a file anywhere on the disk; only rows whose real place is inside the
      // root are shown, and none when the root itself could not be resolved.
      if (!row || !root_resolved || !resolves_within(row->path, resolved_root)) continue;
      // Gives for example "- 01.02.2024 · Karar · Ek — dava/karar.pdf" followed by the note; an
      // empty description also drops its " · ".
      lines.push_back(fmt::format("- {} · {}{} — {}{}", row->date, row->kind,
                                  row->description.empty() ? std::string() : " · " + row->description,
                                  display_relative(row->path, view.base), document_note(with_copies, row->path)));
      // The path is moved last, because the line above still reads it.
      row_paths.push_back(std::move(row->path));
    }
    if (lines.empty()) continue;
    // The table lies one folder below its case folder, so two steps up from dava/x/table lead to
    // "dava". A path too short for that falls back to the root.
    fs::path case_folder = file.parent_path().parent_path();
    if (case_folder.empty()) case_folder = root;
    lines.insert(lines.begin(), fmt::format(fmt::runtime(msg::kGroupHeading), display_relative(case_folder, view.base)));
    sections.push_back(join(lines, "\n"));
  }

  std::vector<std::string> others;
  for (const fs::path& file : view.files) {
    // Tested before document_note, so no file beyond the limit causes a reading.
    if (others.size() >= kOtherFilesMax) break;
    if (!is_listed_path(file, row_paths)) continue;
    others.push_back(fmt::format("- {}{}", display_relative(file, view.base), document_note(with_copies, file)));
  }
  if (!others.empty()) {
    // Only the header is there so far, so neither a summary nor a table was shown and the heading
    // for a plain folder fits.
    others.insert(others.begin(), std::string(sections.size() == 1 ? msg::kOnlyFilesHeading : msg::kOtherFilesHeading));
    sections.push_back(join(others, "\n"));
  }

  // A header alone means nothing was found; the empty result lets callers tell this from a
  // listing.
  if (sections.size() == 1) return std::string();
  return join(sections, "\n\n");
}

std::string folder_summary(const fs::path& root, bool with_copies) {
  std::string listing = case_folder_listing(root, with_copies);
  std::size_t count = 0;
  for (const std::string_view line : split_lines(listing)) {
    if (is_document_line(line)) ++count;
  }
  // A listing with exactly kFullListingMaxLines document lines is still returned whole.
  if (count <= kFullListingMaxLines) return listing;

  const fs::path base = view_of(root).base;
  // A list instead of a map keeps the groups in the order in which the walk first meets them.
  std::vector<std::pair<std::string, std::size_t>> groups;
  for (const fs::path& file : walk_case_folder(base)) {
    const fs::path rel = file.lexically_relative(base);
    std::string label;
    // A file directly in the base has one component and goes to the group for the folder itself;
    // "dava1/ek/a.pdf" counts for "dava1/".
    if (rel.empty() || std::distance(rel.begin(), rel.end()) <= 1) {
      label = msg::kSummaryOwnFolder;
    } else {
      label = lossy_utf8(rel.begin()->string()) + "/";
    }
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == label; });
    if (it == groups.end()) groups.emplace_back(std::move(label), 1);
    else ++it->second;
  }
  std::vector<std::string> group_lines;
  for (const auto& [label, n] : groups) group_lines.push_back(fmt::format(fmt::runtime(msg::kSummaryGroupLine), label, n));

  std::string note;
  if (with_copies) {
    wait_for_cache_pruning();
    const auto metin = metin_dir();
    // The short form has to name the file that holds the whole listing. When that file cannot be
    // made, here or in the steps below, the full listing is returned so that no document is lost.
    if (!metin) return listing;
    const fs::path folder = *metin / std::string(kListsFolder);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return listing;
    // The name depends only on the root's path, so a later listing of the same root replaces the
    // earlier one.
    const fs::path file = folder / (sha256_hex(path_text(root)) + ".md");
    if (!write_file(file, listing)) return listing;
    note = fmt::format(fmt::runtime(msg::kSummaryNoteWithCopies), path_text(file));
  } else {
    note = fmt::format(fmt::runtime(msg::kSummaryNoteWithTools), "find_local_documents");
  }
  return fmt::format(fmt::runtime(msg::kSummary), path_text(base), count, join(group_lines, "\n"), note);
}

DocumentLineFinder::DocumentLineFinder(std::vector<fs::path> roots, std::string query)
    : roots_(std::move(roots)), query_(std::move(query)) {}

// Hands out the matching lines of the current root, then builds the listing of the next one only
// when they run out, so a caller that stops early spares the remaining roots. After the last root
// each further call gives nothing.
std::optional<std::string> DocumentLineFinder::next() {
  while (true) {
    while (next_line_ < lines_.size()) {
      std::string& line = lines_[next_line_++];
      // Only the line is lowered, so the query must already be in lower case to match. An empty
      // query accepts each line.
      if (query_.empty() || to_lower(line).find(query_) != std::string::npos) return std::move(line);
    }
    if (next_root_ >= roots_.size()) return std::nullopt;
    const std::string listing = case_folder_listing(roots_[next_root_++], false);
    lines_.clear();
    next_line_ = 0;
    for (const std::string_view line : split_lines(listing)) {
      // Copies the line, because the view would point into `listing`, which ends with this round
      // of the loop.
      if (is_document_line(line)) lines_.emplace_back(line);
    }
  }
}

DocumentLineFinder find_document_lines(std::vector<fs::path> roots, std::string query) {
  return DocumentLineFinder(std::move(roots), std::move(query));
}

// Keeps the walk's order and drops store folders, hidden files and extensions outside
// kReadableExtensions.
std::vector<fs::path> list_documents(const fs::path& folder) {
  std::vector<fs::path> out;
  for (fs::path& file : walk_case_folder(folder)) {
    if (in_store_folder(file)) continue;
    const std::string name = name_of(file);
    if (name.starts_with('.')) continue;
    const std::string ext = dispatcher_extension(lossy_utf8(name));
    if (std::find(kReadableExtensions.begin(), kReadableExtensions.end(), ext) == kReadableExtensions.end()) continue;
    out.push_back(std::move(file));
  }
  return out;
}

bool pdf_needs_reading(const fs::path& path) {
  // A PDF whose text is cached needs no reading, and one that failed before is not tried again
  // while its key stays the same.
  if (!is_pdf(path) || cached_ocr_text(path) || cached_failure_reason(path)) return false;
  const auto copy = markdown_copy(path);
  // The copy, made now if missing, decides the rest: no copy or an unreadable one means the PDF
  // still needs reading, as does a copy that carries the image-only note. A copy with ordinary
  // text means it does not.
  if (!copy) return true;
  auto text = read_file(*copy);
  if (!text || !is_valid_utf8(*text)) return true;
  return text->find(kImageOnlyNote) != std::string::npos;
}

}  // namespace zelvo::documents
