#include "records/stores.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <utility>

#include "json/strict_reader.hpp"
#include "json/strict_text.hpp"
#include "json/text_writer.hpp"
#include "records/detail/record_text.hpp"
#include "texts.hpp"
#include "util/file_descriptor.hpp"
#include "util/format.hpp"
#include "util/os_error.hpp"
#include "util/private_file.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

std::unexpected<Error> os_failure(int code) { return fail(os_error_text(code)); }

using Descriptor = FileDescriptor;

// Opens a file for writing, 0600, never through a symlink; a file that was
// already there gets its mode narrowed to 0600 as well.
Result<Descriptor> open_private(const fs::path& path, int extra_flags) {
  Descriptor file(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | extra_flags, 0600));
  if (!file.valid()) return os_failure(errno);
  if (::fchmod(file.get(), 0600) != 0) return os_failure(errno);
  return file;
}

// ---- loading ----

struct FileText {
  bool missing = false;
  std::optional<std::string> bytes;  // empty when the file could not be read
  std::optional<Error> error;        // why an existing file could not be read
};

FileText unreadable(int code) {
  return FileText{.missing = false, .bytes = std::nullopt, .error = Error{os_error_text(code)}};
}

FileText read_whole_file(const fs::path& path, const FileReadHook& before_read = {}) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) {
    if (errno == ENOENT) {
      return FileText{.missing = true, .bytes = std::nullopt, .error = std::nullopt};
    }
    return unreadable(errno);
  }
  if (before_read) {
    if (auto allowed = before_read(path); !allowed) {
      return FileText{.missing = false, .bytes = std::nullopt, .error = allowed.error()};
    }
  }
  std::string bytes;
  struct stat info {};
  std::size_t expected = 0;
  if (::fstat(file.get(), &info) == 0 && info.st_size > 0) {
    expected = static_cast<std::size_t>(info.st_size);
  }
  // The size the file has now is read straight into the text, with room for
  // the parser's padding so that it reads the bytes in place; whatever a
  // file that grows meanwhile holds beyond it is appended.
  bytes.reserve(expected + json::kReadPadding);
  bytes.resize_and_overwrite(expected, [](char*, std::size_t n) { return n; });
  std::size_t have = 0;
  while (have < expected) {
    const ssize_t got = ::read(file.get(), bytes.data() + have, expected - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      return unreadable(errno);
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  bytes.resize(have);
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return unreadable(errno);
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return FileText{.missing = false, .bytes = std::move(bytes), .error = std::nullopt};
}

// True when a sibling "<name>.corrupt-<seconds>" (a regular file, not a
// symlink) already holds exactly `bytes`.
bool has_corrupt_copy_of(const fs::path& path, std::string_view bytes) {
  const std::string prefix = path.filename().string() + ".corrupt-";
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!it->path().filename().string().starts_with(prefix)) continue;
    std::error_code entry_error;
    if (!it->is_regular_file(entry_error) || it->is_symlink(entry_error)) continue;
    if (it->file_size(entry_error) != bytes.size() || entry_error) continue;
    const FileText copy = read_whole_file(it->path());
    if (copy.bytes && *copy.bytes == bytes) return true;
  }
  return false;
}

// Keeps the bytes of a store file that failed to load beside it, so that the
// next save, which replaces the file, loses nothing. One copy per distinct
// content: a file that fails the same way at every start (settings.json is
// only saved on request) is copied once, not once per start. Best effort and
// silent: the program runs on from the default either way.
void keep_corrupt_copy(const fs::path& path, const std::optional<std::string>& bytes) {
  if (!bytes) return;  // unreadable: there is nothing to copy
  if (has_corrupt_copy_of(path, *bytes)) return;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  fs::path copy = path;
  copy += ".corrupt-" + std::to_string(seconds);
  auto file = open_private(copy, O_EXCL);
  if (!file) return;  // a copy of this second exists already
  if (!write_all(file->get(), *bytes)) return;
  (void)::fsync(file->get());
}

// Loads one store file with `parse(const std::string&)`; a missing file, an
// unreadable one (whose error is kept) or a parse failure gives the default
// (an existing file that fails to parse is copied aside).
template <typename T, typename Parse>
StoreLoad<T> load_store_file(const fs::path& path, const FileReadHook& before_read, Parse parse) {
  FileText text = read_whole_file(path, before_read);
  if (text.missing) return {};
  if (!text.bytes) return StoreLoad<T>{.value = T{}, .unreadable = std::move(text.error)};
  if (Result<T> loaded = parse(*text.bytes)) {
    return StoreLoad<T>{.value = std::move(*loaded), .unreadable = std::nullopt};
  }
  keep_corrupt_copy(path, text.bytes);
  return {};
}

// One JSON array whose elements are read by `read_element(value, duplicated keys)`.
template <typename T, typename ReadElement>
Result<std::vector<T>> read_record_array(std::string_view text, ReadElement read_element) {
  auto doc = json::parse_strict(text);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->value.is_array()) return fail("expected a JSON array");
  std::vector<T> records;
  records.reserve(doc->value.size());
  const bool has_duplicates = !doc->repeated_keys.empty();
  for (std::size_t i = 0; i < doc->value.size(); ++i) {
    const json::KeyList duplicated =
        has_duplicates ? doc->duplicated_keys_at({std::to_string(i)}) : json::KeyList{};
    auto record = read_element(doc->value[i], duplicated);
    if (!record) return std::unexpected(record.error());
    records.push_back(std::move(*record));
  }
  return records;
}

constexpr std::size_t kMaxReservedRecords = std::size_t{1} << 16;

// The same array read straight from the bytes by `read_item(item, record)`;
// a text that does not load is read again by read_record_array, whose
// failure names the fault.
template <typename T, typename ReadItem, typename ReadElement>
Result<std::vector<T>> read_record_list(const std::string& text, ReadItem read_item,
                                        ReadElement read_element) {
  {
    json::StrictParser parser;
    std::vector<T> records;
    auto read = parser.read(text, text.capacity(), [&](json::RootItem& root) -> Result<void> {
      auto kind = root.kind();
      if (!kind) return std::unexpected(kind.error());
      if (*kind != json::Kind::Array) return fail("expected a JSON array");
      // Room for the elements the array holds, counted before any is read,
      // so a large file of few records reserves no more than those records.
      // Beyond kMaxReservedRecords the list grows as records are read, so a
      // file of many small elements that are no records reserves little.
      return root.counted_elements(
          [&](std::size_t count) { records.reserve(std::min(count, kMaxReservedRecords)); },
          [&](json::Item& item) { return read_item(item, records.emplace_back()); });
    });
    if (read) return records;
  }
  return read_record_array<T>(text, read_element);
}

// ---- saving ----

// A list of records as one indented JSON array.
template <typename T>
std::string indented_list(const std::vector<T>& records,
                          void (*write_record)(json::TextWriter&, const T&)) {
  std::string text;
  json::TextWriter writer = json::TextWriter::indented(text);
  writer.begin_array();
  for (const T& record : records) write_record(writer, record);
  writer.end_array();
  return text;
}

}  // namespace

Result<void> save_nodes(const fs::path& data_dir, Guarded<std::vector<Node>>& nodes,
                        SaveQueue& saves, const FileWriteHook& before_step) {
  // The copy, a few milliseconds for 10,000 nodes, is all that is done under
  // the lock; the text and the disk come after it.
  return saves.save([&] {
    return write_private_file(data_dir / kNodesFile,
                              indented_list(nodes.snapshot(), records_detail::write_node),
                              {.before_step = before_step});
  });
}

Result<void> save_subscriptions(const fs::path& data_dir, Guarded<std::vector<Sub>>& subscriptions,
                                SaveQueue& saves) {
  return saves.save([&] {
    return write_private_file(data_dir / kSubscriptionsFile,
                              indented_list(subscriptions.snapshot(), records_detail::write_sub));
  });
}

Result<void> save_geo_cache(const fs::path& data_dir,
                            const std::unordered_map<std::string, GeoInfo>& cache,
                            const FileWriteHook& before_step) {
  // Sorted, so that the same cache always gives the same file.
  std::vector<const std::pair<const std::string, GeoInfo>*> entries;
  entries.reserve(cache.size());
  for (const auto& entry : cache) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  std::string text;
  json::TextWriter writer = json::TextWriter::indented(text);
  writer.begin_object();
  for (const auto* entry : entries) {
    writer.key(entry->first);
    records_detail::write_geo_info(writer, entry->second);
  }
  writer.end_object();
  return write_private_file(data_dir / kGeoCacheFile, text, {.before_step = before_step});
}

Result<void> save_settings(const Settings& settings, const fs::path& path) {
  std::string text;
  json::TextWriter writer = json::TextWriter::indented(text);
  records_detail::write_settings(writer, settings);
  return write_private_file(path, text);
}

Result<std::vector<Node>> read_nodes_text(const std::string& text) {
  return read_record_list<Node>(
      text, records_detail::read_node,
      [](const json::Value& v, const json::KeyList& keys) { return node_from_value(v, keys); });
}

Result<std::vector<Sub>> read_subscriptions_text(const std::string& text) {
  return read_record_list<Sub>(
      text, records_detail::read_sub,
      [](const json::Value& v, const json::KeyList& keys) { return sub_from_value(v, keys); });
}

StoreLoad<std::vector<Node>> load_nodes_file(const fs::path& data_dir,
                                             const FileReadHook& before_read) {
  return load_store_file<std::vector<Node>>(data_dir / kNodesFile, before_read, read_nodes_text);
}

StoreLoad<std::vector<Sub>> load_subscriptions_file(const fs::path& data_dir,
                                                    const FileReadHook& before_read) {
  return load_store_file<std::vector<Sub>>(data_dir / kSubscriptionsFile, before_read,
                                           read_subscriptions_text);
}

StoreLoad<Settings> load_settings_file(const fs::path& data_dir, const FileReadHook& before_read) {
  return load_store_file<Settings>(
      data_dir / kSettingsFile, before_read,
      [](const std::string& text) { return read_settings_json(text); });
}

StoreLoad<std::unordered_map<std::string, GeoInfo>> load_geo_cache_file(
    const fs::path& data_dir, const FileReadHook& before_read) {
  using Cache = std::unordered_map<std::string, GeoInfo>;
  return load_store_file<Cache>(
      data_dir / kGeoCacheFile, before_read, [](const std::string& text) -> Result<Cache> {
        auto doc = json::parse_strict(text);
        if (!doc) return std::unexpected(doc.error());
        if (!doc->value.is_object()) return fail("expected a JSON object");
        // The parsed object holds a repeated address once, with its later value.
        Cache entries;
        entries.reserve(doc->value.size());
        for (const auto& [address, value] : doc->value.get_ref<const json::Value::object_t&>()) {
          auto info = geo_info_from_value(value, doc->duplicated_keys_at({address}));
          if (!info) return std::unexpected(info.error());
          entries.insert_or_assign(address, std::move(*info));
        }
        return entries;
      });
}

std::vector<Node> load_nodes(const fs::path& data_dir) { return load_nodes_file(data_dir).value; }
std::vector<Sub> load_subscriptions(const fs::path& data_dir) {
  return load_subscriptions_file(data_dir).value;
}
Settings load_settings(const fs::path& data_dir) { return load_settings_file(data_dir).value; }
std::unordered_map<std::string, GeoInfo> load_geo_cache(const fs::path& data_dir) {
  return load_geo_cache_file(data_dir).value;
}

void UnreadableStores::add(std::string_view file, const Error& read_error) {
  files_.emplace_back(std::string(file), read_error.message);
}

Result<void> UnreadableStores::check_save(std::string_view file) const {
  for (const auto& [name, error] : files_) {
    if (name == file) return fail(format_text(texts::kStoreUnreadable, name, error));
  }
  return {};
}

std::vector<std::string> node_ids_of_subscription(const std::vector<Node>& nodes,
                                                  std::string_view sub_id) {
  std::vector<std::string> ids;
  for (const Node& node : nodes) {
    if (node.sub_id && *node.sub_id == sub_id) ids.push_back(node.id);
  }
  return ids;
}

std::vector<std::string> node_ids_of_subscription(Guarded<std::vector<Node>>& nodes,
                                                  std::string_view sub_id) {
  return node_ids_of_subscription(*nodes.lock(), sub_id);
}

}  // namespace vantrel
