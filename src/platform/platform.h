// The operating-system layer: the few things the program needs from the
// system, with one implementation per platform (platform_posix.cc,
// platform_win.cc). Paths are UTF-8 text on both systems.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::platform {

// Folder of the running executable; "" when the system does not tell.
std::string programDir();

// The current directory, for when programDir() gives nothing.
std::string currentDir();

// The computer's host name; "" when the system does not give it.
std::string hostName();

// The system's temporary folder.
std::string tempDir();

// Joins a folder and a file name and tidies the result by text alone:
// doubled separators and . and .. are resolved.
std::string joinPath(std::string_view dir, std::string_view name);

// Reads a whole file. False when it cannot be read.
bool readFile(const std::string& path, std::string& out);

// Reads a whole file of at most maxBytes. False when it cannot be read, is
// larger, or is not an ordinary file; never waits for a pipe or a device.
bool readSmallFile(const std::string& path, uint64_t maxBytes, std::string& out);

// Writes a whole file with mode 0644: into a new temporary file beside the
// target, then renamed over it, so a reader never sees half a file and a link
// planted at the target's name is replaced rather than followed. On failure
// returns false with the system's error text in err.
bool writeFileAtomic(const std::string& path, std::string_view data, std::string& err);

// Starts the system's default handler for a file (the browser for a page)
// without waiting for it. Failures are ignored.
void openWithDefaultApp(const std::string& path);

// Runs a program directly (never through a shell) and captures its standard
// output. started is false when it could not be run; a program still running
// at the timeout is killed and counts as failed.
struct CommandResult {
  bool started = false;
  int exitCode = -1;
  std::string output;
};
CommandResult runCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

// An environment variable's value; "" when unset.
std::string getEnv(const char* name);

// The folder where this user's programs keep what they remember between runs:
// on Windows the local application-data folder (%LOCALAPPDATA%, else the
// system's known folder), elsewhere $XDG_STATE_HOME, else ~/.local/state.
// "" when the system names none.
std::string userStateDir();

// Creates a folder with any missing parents. True when it exists afterwards.
bool makeDirs(const std::string& path);

// The names of the ordinary files in a folder, in no particular order; empty
// when the folder cannot be read.
std::vector<std::string> listFiles(const std::string& dir);

// Deletes a file. False when it could not.
bool removeFile(const std::string& path);

// Creates a folder with any missing parents and makes the folder itself
// private to the user: mode 0700 on POSIX, also when it already existed; on
// Windows it keeps the permissions it inherits, which in the user's local
// application data are the user's alone. True when it exists afterwards.
bool makePrivateDir(const std::string& path);

// listFiles, with a folder that cannot be read told apart from an empty one.
std::optional<std::vector<std::string>> listFilesChecked(const std::string& dir);

// A file's last modification time; nullopt when it cannot be had.
std::optional<std::time_t> modifiedTime(const std::string& path);

// Creates path as a new file holding data, readable and writable by the user
// alone (mode 0600 on POSIX whatever the umask; on Windows the folder's
// permissions). Whatever is already at that name, a link included, is left as
// it is and gives Exists: the name is claimed by the create itself, so two
// writers can never both take it. A file that could not be written whole is
// removed again (Failed).
enum class CreateOutcome { Created, Exists, Failed };
CreateOutcome createPrivateFile(const std::string& path, std::string_view data);

}  // namespace quorvel::platform

#include <ctime>

namespace quorvel::platform {

// A wall-clock instant in local time, with the local offset from UTC in seconds.
struct LocalTime {
  std::tm tm{};
  long offsetSeconds = 0;
};
LocalTime localTime(std::time_t t);

}  // namespace quorvel::platform

namespace quorvel::platform {

// The program's arguments after its own name, as UTF-8 (on Windows they are
// read from the wide command line, since the ANSI code page cannot carry
// Hebrew folder names).
std::vector<std::string> arguments(int argc, char** argv);

}  // namespace quorvel::platform

namespace quorvel::platform {

// Keeps a TCP socket's not-yet-sent bytes near `bytes`, so that what a
// sender has handed over is close to what has left the machine. Best effort.
void limitUnsentBytes(uintptr_t socket, int bytes);

// True once a TCP socket's connection attempt has succeeded (it has a peer).
bool socketConnected(uintptr_t socket);

// The local port a socket is bound to; 0 when it has none or cannot tell.
int socketLocalPort(uintptr_t socket);

// Closes a socket.
void closeSocket(uintptr_t socket);

// Waits until one of the sockets has something to read (or an error), for
// at most `ms` milliseconds.
void waitReadable(const std::vector<uintptr_t>& sockets, int ms);

}  // namespace quorvel::platform

namespace quorvel::platform {

// Lets the console show the UTF-8 text the program prints (a report path
// in a Hebrew folder); every other console line is ASCII anyway.
void prepareConsole();

}  // namespace quorvel::platform
