// UTF-8 and the UTF-16 of Windows' wide calls, for the few places that
// cross between them. Windows only. An empty text, or one that does not
// convert, gives an empty text.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::platform {

std::wstring wideFromUtf8(std::string_view s);
std::string utf8FromWide(std::wstring_view w);

}  // namespace quorvel::platform
