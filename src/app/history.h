// The history of earlier tests on this computer: each run's record kept as a
// file of its own in the user's state folder, the newest few kept, and shown
// again (without what identifies the person or the place) in later reports.
// Nothing here may fail or hold up a run: whatever cannot be read is passed
// over, and a history that cannot be written is simply not kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Entries kept; also the most earlier records a page shows.
inline constexpr size_t kHistoryKept = 20;

// Entries larger than this are not records of this program.
inline constexpr uint64_t kHistoryEntryMaxBytes = 1 << 20;

// "quorvel" in the user's state folder; "" when the system names none.
std::string historyDir();

// The name of an entry: the start time in UTC (so that names sort by time
// across clock changes and time zones) and a sequence number for runs that
// start within the same second, as "YYYYMMDD-HHMMSS-NN.json".
std::string historyEntryName(std::time_t start, int seq);

// A record's JSON text without the members that identify a person or a place
// (the address, reverse name, registry names, provider account, host name and
// proxy), every other member kept in its order and written with the record's
// own escapes and number forms. nullopt when the text is not a record.
std::optional<std::string> anonymousRecord(std::string_view json);

// The earlier records kept in dir, oldest first, at most kHistoryKept, each
// made anonymous. A missing folder and unreadable or corrupt entries give
// nothing.
std::vector<std::string> readHistory(const std::string& dir);

// The records as one JSON array.
std::string historyArray(const std::vector<std::string>& records);

// Adds a run's record to dir (created when missing) and deletes all but the
// newest kHistoryKept entries. False when the record could not be written.
bool addToHistory(const std::string& dir, std::time_t start, std::string_view json);

}  // namespace quorvel
