// The history of earlier tests on this computer: each run's record kept as a
// file of its own in the user's state folder, private to the user, the newest
// few kept, and shown again in later reports as a projection that holds only
// what the history view reads. Nothing here may fail or hold up a run:
// whatever cannot be read is passed over, and a history that cannot be
// written is simply not kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Entries kept; also the most earlier records a page shows: the build reads
// this line and puts the figure into the page's script, so keep its form.
inline constexpr size_t kHistoryKept = 20;

// Entries larger than this are not records of this program.
inline constexpr uint64_t kHistoryEntryMaxBytes = 1 << 20;

// An entry whose record cannot be read takes no part in order or rotation,
// and is removed once its file is this old.
inline constexpr std::time_t kHistoryUnreadableMaxAgeS = 30 * 24 * 3600;

// The file in the history folder holding the key of the line tags.
inline constexpr const char* kHistoryKeyName = "line.key";

// "quorvel" in the user's state folder; "" when the system names none.
std::string historyDir();

// The name of an entry: the start time in UTC and a sequence number for runs
// that start within the same second, as "YYYYMMDD-HHMMSS-NN.json". The name
// only has to be unique: order comes from the record inside.
std::string historyEntryName(std::time_t start, int seq);

// True for a name historyEntryName can give: the right shape, and a date and
// time that exist (no month 13, no 30 February, no hour 25).
bool isHistoryEntryName(std::string_view name);

// A record's "started" text (RFC 3339 with its offset, as the record writes
// it, seconds and fraction optional) as seconds since the epoch; nullopt for
// anything else, a date or time that does not exist included.
std::optional<std::time_t> startedTime(std::string_view started);

// The key of the line tags, created once (at random) in dir and read back by
// later runs; "" when dir is "", cannot be listed or the key cannot be had.
std::string historyLineKey(const std::string& dir);

// A short keyed hash of what tells one line from another: the provider's AS
// number, the country and the link kind. The same line gives the same tag
// under the same key; the tag names none of them. "" without a key, or when
// the line was not identified (no AS number and no country).
std::string lineTag(std::string_view key, int64_t asn, std::string_view country, std::string_view link);

// What a later page is given of a record: its version and start time, the
// score's inputs (each site's group, ok, blocked, skipped and total_ms; each
// download's ok, blocked and mbps; the bandwidth figures; latency and
// jitter; the loaded medians; the reachability verdict), and the line tag
// under key as "line". Nothing
// else of the record, whatever keys it carries. nullopt when the text is not
// a record with a version and a valid start time.
std::optional<std::string> historyProjection(std::string_view json, std::string_view key);

// The projections of the newest kHistoryKept records in dir, oldest first by
// the start time inside each; a record dated after now counts as the oldest.
// A missing or unlistable folder and unreadable or invalid entries give nothing.
std::vector<std::string> readHistory(const std::string& dir, std::time_t now, std::string_view key);

// The page's history element: {"line":TAG,"runs":[...]}, TAG being this
// run's line tag ("" when unknown).
std::string historyJSON(const std::vector<std::string>& runs, std::string_view line);

// Adds a run's record to dir (created private when missing) under a name
// claimed by an exclusive create, then keeps only the newest kHistoryKept
// valid records (by their start time, those dated after now first to go) and
// removes unreadable entries older than kHistoryUnreadableMaxAgeS. A folder
// that cannot be listed is not written to. False when the record was not kept.
bool addToHistory(const std::string& dir, std::time_t start, std::string_view json, std::time_t now);

}  // namespace quorvel
