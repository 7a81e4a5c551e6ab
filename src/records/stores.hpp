#pragma once
// The store files of the data directory. Each is written whole by the
// durable replacement of util/private_file.hpp (through the sibling
// "<name>.json.tmp"), so a reader finds the old file or the new one, never
// neither. Files are created 0600; the data directory 0700.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "records/geo_info.hpp"
#include "records/node.hpp"
#include "records/save_queue.hpp"
#include "records/settings.hpp"
#include "records/sub.hpp"
#include "util/guarded.hpp"
#include "util/private_file.hpp"
#include "util/result.hpp"

namespace vantrel {

inline constexpr std::string_view kNodesFile = "nodes.json";
inline constexpr std::string_view kSubscriptionsFile = "subscriptions.json";
inline constexpr std::string_view kSettingsFile = "settings.json";
inline constexpr std::string_view kGeoCacheFile = "geo-cache.json";

// Writes the node list to nodes.json in `data_dir`, in the order of `saves`
// (the one queue of that file): the list's lock is taken only for a copy,
// never across the disk, so the caller must not hold it. The error is the OS
// error text of a write whose copy holds the caller's change.
// state/app_state.hpp has the forms that take the lists of an AppState.
Result<void> save_nodes(const std::filesystem::path& data_dir, Guarded<std::vector<Node>>& nodes,
                        SaveQueue& saves, const FileWriteHook& before_step = {});
// The same for the subscription list and subscriptions.json.
Result<void> save_subscriptions(const std::filesystem::path& data_dir,
                                Guarded<std::vector<Sub>>& subscriptions, SaveQueue& saves);
// Takes no lock: the caller holds the settings lock or runs before AppState exists.
Result<void> save_settings(const Settings& settings, const std::filesystem::path& path);

// Writes the geo cache to geo-cache.json in `data_dir` by the durable
// replacement of util/private_file.hpp: one member per address, sorted
// bytewise, written straight as text, so the write is linear in the
// addresses. Takes no lock.
Result<void> save_geo_cache(const std::filesystem::path& data_dir,
                            const std::unordered_map<std::string, GeoInfo>& cache,
                            const FileWriteHook& before_step = {});

// Called before a store file that exists is read at load; an error makes
// that read fail with it, as a refused or failing read (EACCES, EIO) would.
// Tests use it; the program passes none.
using FileReadHook = std::function<Result<void>(const std::filesystem::path&)>;

// What a start-up load gives: the value, and for a file that exists but could
// not be read, the read error (the value is then the default).
template <typename T>
struct StoreLoad {
  T value{};
  std::optional<Error> unreadable{};
};

// Start-up loads: a missing or unloadable file gives the default silently.
// A file that exists but does not load is first copied, bytes unchanged, to a
// sibling "<name>.json.corrupt-<unix seconds>" (0600), so the next save that
// overwrites it loses nothing; no copy is made when such a sibling already
// holds the same bytes, so there is at most one copy per distinct content.
// A file that exists but cannot be read has no bytes to copy: its load names
// the read error, and the file must not be replaced (UnreadableStores).
StoreLoad<std::vector<Node>> load_nodes_file(const std::filesystem::path& data_dir,
                                             const FileReadHook& before_read = {});
StoreLoad<std::vector<Sub>> load_subscriptions_file(const std::filesystem::path& data_dir,
                                                    const FileReadHook& before_read = {});
StoreLoad<Settings> load_settings_file(const std::filesystem::path& data_dir,
                                       const FileReadHook& before_read = {});
// An address given twice keeps the later value.
StoreLoad<std::unordered_map<std::string, GeoInfo>> load_geo_cache_file(
    const std::filesystem::path& data_dir, const FileReadHook& before_read = {});

// The values alone.
std::vector<Node> load_nodes(const std::filesystem::path& data_dir);
std::vector<Sub> load_subscriptions(const std::filesystem::path& data_dir);
Settings load_settings(const std::filesystem::path& data_dir);
std::unordered_map<std::string, GeoInfo> load_geo_cache(const std::filesystem::path& data_dir);

// The store files of this run that exist but could not be read at start-up.
// Such a file is never replaced in this run: what it holds is still there for
// a later start that reads it, so every save of it fails with
// texts::kStoreUnreadable (the file and its read error) and writes nothing.
// Filled before the state is shared and only read afterwards, so it needs no
// lock.
class UnreadableStores {
 public:
  void add(std::string_view file, const Error& read_error);
  // Nothing when `file` may be saved, else the error its save answers.
  Result<void> check_save(std::string_view file) const;

 private:
  std::vector<std::pair<std::string, std::string>> files_;
};

// The readers of load_nodes and load_subscriptions on a text in memory: one
// JSON array of records, read straight from the bytes. The list reserves
// room for no more records than the array has elements.
Result<std::vector<Node>> read_nodes_text(const std::string& text);
Result<std::vector<Sub>> read_subscriptions_text(const std::string& text);

// Ids, in list order, of the nodes whose sub_id equals `sub_id`.
std::vector<std::string> node_ids_of_subscription(const std::vector<Node>& nodes,
                                                  std::string_view sub_id);
// The same of the shared list; locks it.
std::vector<std::string> node_ids_of_subscription(Guarded<std::vector<Node>>& nodes,
                                                  std::string_view sub_id);

}  // namespace vantrel
