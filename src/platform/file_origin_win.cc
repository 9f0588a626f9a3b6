#include "platform/file_origin.h"
#include "platform/platform.h"

namespace quorvel::platform {

bool cameFromInternet(const std::string& path) {
  // The mark is a named data stream of the file ("name:Zone.Identifier"),
  // opened like a file; a volume without streams (FAT) or a file without
  // the stream cannot be opened, which is no mark. The stream is a few lines
  // of text; anything larger is not a mark that Windows wrote.
  std::string text;
  if (!readSmallFile(path + ":Zone.Identifier", 64 * 1024, text)) return false;
  auto zone = zoneIdentifierZone(text);
  return zone && isInternetZone(*zone);
}

std::string_view internetMarkRemedy() { return "unblock it in its Properties to use it"; }

}  // namespace quorvel::platform
