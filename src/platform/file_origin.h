// Where a file came from, by the mark that browsers and mail programs leave
// on what they save: on Windows the file's Zone.Identifier stream (its
// [ZoneTransfer] section's ZoneId, a URL security zone), on Linux the
// user.xdg.origin.url extended attribute. A file that anything on the
// computer can have put beside the program is not the user's own
// configuration when the system says a web page handed it over.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::platform {

// The zone that a Zone.Identifier stream's text names: the first ZoneId of its
// [ZoneTransfer] section, as a whole decimal number. Section and key match
// without regard to letter case; lines end in LF or CRLF; a UTF-8 or UTF-16LE
// byte-order mark is skipped. nullopt when the text names no zone, or the
// first ZoneId is not a number.
std::optional<int> zoneIdentifierZone(std::string_view text);

// True for the zones of what came from outside the computer and its network:
// 3 (Internet) and 4 (Restricted sites).
bool isInternetZone(int zone);

// True when the system marks the file at path as saved from the internet.
// False when it carries no such mark, or the mark cannot be read (a file
// system without streams or extended attributes).
bool cameFromInternet(const std::string& path);

// What the user does to let the program use a file so marked, in words for
// the console: the system's own way of taking the mark off.
std::string_view internetMarkRemedy();

}  // namespace quorvel::platform
