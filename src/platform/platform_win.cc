// Windows: every path and text crosses the system boundary as UTF-16 (the
// ANSI code page cannot carry Hebrew user and folder names); inside the
// program it is UTF-8.
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <knownfolders.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <limits>
#include <random>

#include "platform/platform.h"
#include "platform/wide_win.h"

namespace quorvel::platform {

namespace {

// English text, so the console stays ASCII whatever the system's language.
std::string errorText(DWORD code) {
  // With ALLOCATE_BUFFER the system allocates the text itself and stores its address through the
  // cast pointer, so it must be given back with LocalFree.
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                           reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string s;
  if (n && buf) {
    bool ascii = true;
    // One character outside ASCII discards the whole text, and the number is used instead, as in
    // "system error 5".
    for (DWORD i = 0; i < n; ++i) ascii = ascii && buf[i] < 0x80;
    if (ascii) s = utf8FromWide(std::wstring_view(buf, n));
  }
  if (buf) LocalFree(buf);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
  // Reached when there was no message, or nothing was left after trimming the line end and full
  // stop.
  if (s.empty()) s = "system error " + std::to_string(code);
  return s;
}

bool isSep(wchar_t c) { return c == L'\\' || c == L'/'; }

std::wstring systemDir() {
  // On success n is the length without the terminator; a larger value is the size that would have
  // been needed, so the buffer is not used then.
  wchar_t buf[MAX_PATH + 1];
  UINT n = GetSystemDirectoryW(buf, MAX_PATH);
  if (n == 0 || n > MAX_PATH) return L"C:\\Windows\\System32";
  return std::wstring(buf, n);
}

// Owns one system handle and closes it on destruction. It cannot be copied, since two owners would
// close the same handle twice.
class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  // Gives up ownership without closing. The file writers use it to call CloseHandle themselves and
  // see its result.
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  // Both values mean "no handle": CreateFileW fails with INVALID_HANDLE_VALUE, while other calls
  // use null.
  bool ok() const { return h_ && h_ != INVALID_HANDLE_VALUE; }
  // An empty Handle makes no system call here, so the last error of a failed CreateFileW passed in
  // is still readable afterwards.
  void reset(HANDLE h = nullptr) {
    if (ok()) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_;
};

}  // namespace

std::string getEnv(const char* name) {
  std::wstring n = wideFromUtf8(name);
  // The first call returns the size with the terminator, the second the length without it: "abc"
  // gives 4, then 3. If the variable grew in between, got is not below size and the result is "".
  DWORD size = GetEnvironmentVariableW(n.c_str(), nullptr, 0);
  if (size == 0) return "";
  std::wstring v(size, L'\0');
  DWORD got = GetEnvironmentVariableW(n.c_str(), v.data(), size);
  if (got == 0 || got >= size) return "";
  v.resize(got);
  return utf8FromWide(v);
}

std::string programDir() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    // A path that does not fit is cut off and n equals the buffer size, so only a smaller n is a
    // full path. The buffer doubles from 260 characters, and the search gives up after 33280.
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return "";
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    if (buf.size() >= 32768) return "";
    buf.resize(buf.size() * 2);
  }
  size_t cut = buf.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return "";
  // Keep the separator of a drive root: "C:\" rather than "C:".
  if (cut == 2 && buf[1] == L':') ++cut;
  return utf8FromWide(std::wstring_view(buf).substr(0, cut));
}

std::string currentDir() {
  // Asked for the size first, terminator included. If another thread changes to a longer folder
  // between the calls, got is too large and "." is returned.
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return ".";
  std::wstring buf(n, L'\0');
  DWORD got = GetCurrentDirectoryW(n, buf.data());
  if (got == 0 || got >= n) return ".";
  buf.resize(got);
  return utf8FromWide(buf);
}

std::string hostName() {
  wchar_t buf[256];
  DWORD n = 256;
  if (!GetComputerNameExW(ComputerNameDnsHostname, buf, &n)) {
    // n is both the capacity going in and the length coming out; the failed call may have changed
    // it, so it is set again.
    n = 256;
    if (!GetComputerNameW(buf, &n)) return "";
  }
  return utf8FromWide(std::wstring_view(buf, n));
}

std::string tempDir() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH + 1) return currentDir();
  // The system's answer ends in a backslash. It is removed below, but never from the first three
  // characters: "C:\Temp\" becomes "C:\Temp", while "C:\" stays.
  std::wstring p(buf, n);
  while (p.size() > 3 && isSep(p.back())) p.pop_back();
  return utf8FromWide(p);
}

bool readFile(const std::string& path, std::string& out) {
  return readSmallFile(path, std::numeric_limits<uint64_t>::max(), out);
}

bool readSmallFile(const std::string& path, uint64_t maxBytes, std::string& out) {
  std::wstring w = wideFromUtf8(path);
  if (w.empty()) return false;
  // Full sharing lets the file be read even while another program has it open for writing or is
  // about to delete it.
  Handle f(CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  // FILE_TYPE_DISK turns away pipes and consoles, which have no size to check and could block the
  // read.
  if (!f.ok() || GetFileType(f.get()) != FILE_TYPE_DISK || !GetFileSizeEx(f.get(), &size) || size.QuadPart < 0 ||
      static_cast<uint64_t>(size.QuadPart) > maxBytes)
    return false;
  std::string data;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(f.get(), buf, sizeof buf, &n, nullptr)) return false;
    if (n == 0) break;
    data.append(buf, n);
    if (data.size() > maxBytes) return false;  // grew while being read
  }
  // Only a complete read reaches the caller's string; every return above leaves it unchanged.
  out = std::move(data);
  return true;
}

std::string userStateDir() {
  std::string env = getEnv("LOCALAPPDATA");
  if (!env.empty()) return env;
  // Fallback when the variable is missing. DONT_VERIFY asks for the path without checking that the
  // folder exists.
  PWSTR known = nullptr;
  std::string dir;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DONT_VERIFY, nullptr, &known)) && known)
    dir = utf8FromWide(known);
  // Must be called whether or not the lookup succeeded; null is accepted.
  CoTaskMemFree(known);
  return dir;
}

bool makePrivateDir(const std::string& path) {
  // The folder inherits its permissions; under %LOCALAPPDATA% they are the
  // user's own, and setting an ACL of ours would only risk locking the user out.
  return makeDirs(path);
}

CreateOutcome createPrivateFile(const std::string& path, std::string_view data) {
  std::wstring target = wideFromUtf8(path);
  if (target.empty()) return CreateOutcome::Failed;
  // CREATE_NEW fails on anything already there, a link included.
  Handle f(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!f.ok()) {
    DWORD code = GetLastError();
    // Both codes mean that the name is taken; everything else is a real failure.
    return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ? CreateOutcome::Exists : CreateOutcome::Failed;
  }
  size_t done = 0;
  bool ok = true;
  while (ok && done < data.size()) {
    // WriteFile takes a 32-bit count, so larger data goes out in pieces of at most 1 GiB: 2.5 GiB
    // needs at least three writes.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(f.get(), data.data() + done, chunk, &n, nullptr) || n == 0) ok = false;
    else done += n;
  }
  // Closed by hand to learn whether it succeeded, and before the deletion: the file was opened
  // without sharing, so it could not be deleted while open.
  if (!CloseHandle(f.release())) ok = false;
  if (!ok) DeleteFileW(target.c_str());
  return ok ? CreateOutcome::Created : CreateOutcome::Failed;
}

bool writeFileAtomic(const std::string& path, std::string_view data, std::string& err) {
  std::wstring target = wideFromUtf8(path);
  if (target.empty()) {
    err = "open " + path + ": invalid file name";
    return false;
  }
  size_t cut = target.find_last_of(L"\\/");
  // The temporary file sits beside the target, so the final move stays on one volume. "out\r.html"
  // gives "out", "\r.html" gives "\", and a bare name gives ".".
  std::wstring dir = cut == std::wstring::npos ? L"." : target.substr(0, cut == 0 ? 1 : cut);
  // For "C:\r.html" the separator must be kept, because "C:" alone means the current folder of
  // that drive.
  if (cut == 2 && target[1] == L':') dir = target.substr(0, 3);
  std::random_device rd;
  std::wstring tmp;
  Handle f;
  DWORD code = 0;
  for (int attempt = 0; attempt < 16 && !f.ok(); ++attempt) {
    tmp = dir + (isSep(dir.back()) ? L"" : L"\\") + L".quorvel-" + std::to_wstring(rd()) + L".tmp";
    // CREATE_NEW: never write through something already at that name.
    f.reset(CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f.ok()) {
      // Saved at once for the message below. Only a name collision earns another try with a new
      // random number, up to 16 in all.
      code = GetLastError();
      if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) break;
    }
  }
  if (!f.ok()) {
    err = "open " + path + ": " + errorText(code);
    return false;
  }
  size_t done = 0;
  while (done < data.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(f.get(), data.data() + done, chunk, &n, nullptr)) {
      // The error text comes first, since closing and deleting may change the last error. The
      // handle is then closed before the deletion, which the unshared open would otherwise
      // prevent.
      err = "write " + path + ": " + errorText(GetLastError());
      f.reset();
      DeleteFileW(tmp.c_str());
      return false;
    }
    done += n;
  }
  if (!CloseHandle(f.release())) {
    err = "close " + path + ": " + errorText(GetLastError());
    DeleteFileW(tmp.c_str());
    return false;
  }
  // Replaces an existing target. Until this succeeds the old file is untouched, and on failure
  // only the temporary one is removed.
  if (!MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    err = "rename " + path + ": " + errorText(GetLastError());
    DeleteFileW(tmp.c_str());
    return false;
  }
  return true;
}

namespace {

// One argument quoted so that CommandLineToArgvW and the C runtime give it
// back unchanged.
std::wstring quoteArg(const std::wstring& a) {
  // An empty argument must be quoted as well, or it would vanish from the command line.
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
  std::wstring q = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : a) {
    // Backslashes are only counted here, because their meaning depends on what follows: they are
    // special only before a quote.
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, each backslash is doubled and one more escapes the quote itself: one
    // backslash and a quote become three backslashes and a quote. Before any other character they
    // stay as they are.
    if (c == L'"') q.append(backslashes * 2 + 1, L'\\');
    else q.append(backslashes, L'\\');
    backslashes = 0;
    q += c;
  }
  q.append(backslashes * 2, L'\\');
  q += L'"';
  return q;
}

bool isFile(const std::wstring& p) {
  DWORD a = GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// A bare program name is looked up in the system folder and then on PATH,
// never in the current folder, where a download could plant one.
std::wstring findProgram(const std::wstring& name) {
  // A name with a path or drive in it is the caller's own choice and is returned unchecked.
  if (name.find_first_of(L"\\/:") != std::wstring::npos) return name;
  std::wstring file = name;
  size_t dot = file.rfind(L'.');
  // Added only when the name has no dot: "reg" becomes "reg.exe", while "tool.cmd" stays.
  if (dot == std::wstring::npos) file += L".exe";
  std::wstring candidate = systemDir() + L"\\" + file;
  if (isFile(candidate)) return candidate;
  std::wstring path = wideFromUtf8(getEnv("PATH"));
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring d = path.substr(start, end - start);
    // Empty and "." entries stand for the current folder and are skipped for the reason given
    // above.
    if (!d.empty() && d != L".") {
      candidate = d + (isSep(d.back()) ? L"" : L"\\") + file;
      if (isFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  // An empty result means not found; runCommand then returns without starting anything.
  return L"";
}

// Starts a program with the given standard handles, which are the only
// handles it inherits (so a concurrent start elsewhere cannot leak ours into
// it and keep a pipe open).
bool startProcess(const std::wstring& app, const std::vector<std::wstring>& args, HANDLE in, HANDLE out,
                  HANDLE errOut, DWORD flags, PROCESS_INFORMATION& pi) {
  // Windows passes a single command line, so the arguments are quoted and joined. The first one is
  // only the name the child sees; the program that runs is given by app.
  std::wstring cmd;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) cmd += L' ';
    cmd += quoteArg(args[i]);
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in;
  si.StartupInfo.hStdOutput = out;
  si.StartupInfo.hStdError = errOut;
  HANDLE list[3] = {in, out, errOut};
  // The list must name each handle once. openWithDefaultApp passes the same handle for output and
  // errors, so only the first two entries count then.
  DWORD count = errOut == out ? 2 : 3;
  SIZE_T attrSize = 0;
  // This call is expected to fail; it only reports how many bytes the list needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<unsigned char> attrBuf(attrSize ? attrSize : 1);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  bool haveList = attrSize && InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize) &&
                  UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list,
                                            count * sizeof(HANDLE), nullptr, nullptr);
  if (haveList) si.lpAttributeList = attrs;
  // cmd is passed as writable memory because CreateProcessW may modify it. Inheritance has to be
  // on for the standard handles to reach the child, and the attribute list narrows it to those.
  BOOL ok = CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                           flags | CREATE_UNICODE_ENVIRONMENT | (haveList ? EXTENDED_STARTUPINFO_PRESENT : 0),
                           nullptr, nullptr, &si.StartupInfo, &pi);
  if (haveList) DeleteProcThreadAttributeList(attrs);
  return ok != 0;
}

HANDLE openNul(DWORD access) {
  // The TRUE makes the handle inheritable, which startProcess needs for whatever it hands to a
  // child.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

void openWithDefaultApp(const std::string& path) {
  std::wstring app = systemDir() + L"\\rundll32.exe";
  // These close when the function returns; the child keeps its own inherited copies.
  Handle in(openNul(GENERIC_READ)), out(openNul(GENERIC_WRITE));
  if (!in.ok() || !out.ok()) return;
  PROCESS_INFORMATION pi{};
  // Not waited for: the browser outlives the program.
  if (startProcess(app, {L"rundll32.exe", L"url.dll,FileProtocolHandler", wideFromUtf8(path)}, in.get(), out.get(),
                   out.get(), DETACHED_PROCESS, pi)) {
    // Closing these handles does not end the process; it only drops our references to it.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
}

CommandResult runCommand(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  CommandResult r;
  if (args.empty()) return r;
  // Resolved before anything is created, so an unknown program returns early with started not set.
  std::wstring app = findProgram(wideFromUtf8(args[0]));
  if (app.empty()) return r;
  std::vector<std::wstring> wargs;
  for (const auto& a : args) wargs.push_back(wideFromUtf8(a));

  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE rd = nullptr, wr = nullptr;
  if (!CreatePipe(&rd, &wr, &sa, 0)) return r;
  Handle readEnd(rd), writeEnd(wr);
  // The pipe was created with both ends inheritable; the reading end is ours alone, so that is
  // taken back here.
  SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
  Handle in(openNul(GENERIC_READ)), errOut(openNul(GENERIC_WRITE));
  if (!in.ok() || !errOut.ok()) return r;

  PROCESS_INFORMATION pi{};
  if (!startProcess(app, wargs, in.get(), writeEnd.get(), errOut.get(), CREATE_NO_WINDOW, pi)) return r;
  Handle process(pi.hProcess), thread(pi.hThread);
  // Our copy of the writing end must go once the child has its own. While it is open the pipe
  // never breaks, and the loop below would see no end of output.
  writeEnd.reset();
  r.started = true;

  // Anonymous pipes have no waitable reads: peek, and sleep briefly when empty.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool killed = false;
  char buf[4096];
  for (;;) {
    DWORD avail = 0;
    if (!PeekNamedPipe(readEnd.get(), nullptr, 0, nullptr, &avail, nullptr)) break;  // writer gone: EOF
    if (avail > 0) {
      DWORD n = 0;
      // Asks for no more than is already waiting, so the read returns at once and cannot overrun
      // buf.
      if (!ReadFile(readEnd.get(), buf, std::min<DWORD>(avail, sizeof buf), &n, nullptr) || n == 0) break;
      r.output.append(buf, n);
      continue;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      TerminateProcess(process.get(), 1);
      killed = true;
      break;
    }
    Sleep(5);
  }
  if (!killed) {
    // The child may close its output and go on running, so it gets what is left of the deadline:
    // with a timeout of 5000 ms and output that ended after 1200, up to 3800 ms. A wait of 0 just
    // tests whether it has exited.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    DWORD wait = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
    if (WaitForSingleObject(process.get(), wait) != WAIT_OBJECT_0) {
      TerminateProcess(process.get(), 1);
      killed = true;
    }
  }
  if (killed) {
    // TerminateProcess returns before the process is really gone, so up to a second is allowed for
    // that. The output read so far stays in the result.
    WaitForSingleObject(process.get(), 1000);
    r.exitCode = -1;
    return r;
  }
  DWORD code = 0;
  r.exitCode = GetExitCodeProcess(process.get(), &code) ? static_cast<int>(code) : -1;
  return r;
}

LocalTime localTime(std::time_t t) {
  // The C runtime's local time follows a TZ variable in its own format;
  // the system's time zone settings are what the user sees on the clock.
  LocalTime lt;
  // FILETIME counts 100-nanosecond ticks from the start of 1601, so the time is shifted from the
  // 1970 epoch and then scaled by ten million ticks a second.
  ULONGLONG ticks = (static_cast<ULONGLONG>(t) + 11644473600ULL) * 10000000ULL;
  FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{}, local{};
  if (t < 0 || !FileTimeToSystemTime(&ft, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
    // If the system cannot convert the time, the fields are filled in as UTC and the offset keeps
    // its initial value.
    gmtime_s(&lt.tm, &t);
    return lt;
  }
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0: March 2024 is stored as 124 and 2.
  tm.tm_year = local.wYear - 1900;
  tm.tm_mon = local.wMonth - 1;
  tm.tm_mday = local.wDay;
  tm.tm_hour = local.wHour;
  tm.tm_min = local.wMinute;
  tm.tm_sec = local.wSecond;
  std::tm norm = tm;
  // _mkgmtime reads the fields as UTC, so the difference is the offset; it
  // also fills in the weekday and the day of the year.
  std::time_t asUtc = _mkgmtime(&norm);
  // Example: at 12:00 UTC with a local clock of 14:00, asUtc lies 7200 seconds after t, so the
  // offset is 7200, positive to the east.
  lt.offsetSeconds = static_cast<long>(asUtc - t);
  lt.tm = norm;
  TIME_ZONE_INFORMATION tzi{};
  DWORD zone = GetTimeZoneInformation(&tzi);
  // Bias is in minutes and has the opposite sign. In a zone two hours ahead it is -120, which
  // gives 7200: an offset of 7200 is standard time, 10800 is daylight saving. -1 means unknown.
  lt.tm.tm_isdst = zone == TIME_ZONE_ID_INVALID ? -1 : (lt.offsetSeconds != -tzi.Bias * 60L ? 1 : 0);
  return lt;
}

std::vector<std::string> arguments(int argc, char** argv) {
  int n = 0;
  // argv has already been through the code page, so the UTF-16 command line is split again. argv
  // serves only as a fallback if that fails.
  LPWSTR* w = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!w) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> out;
  for (int i = 1; i < n; ++i) out.push_back(utf8FromWide(w[i]));
  // The array and its strings are one allocation, released by this single call after the texts
  // have been converted.
  LocalFree(w);
  return out;
}

}  // namespace quorvel::platform
