#include "speed/real_download.h"

#include <condition_variable>
#include <mutex>

#include "netaccess/http.h"
#include "platform/task_group.h"
#include "result/ascii.h"
#include "result/labels.h"
#include "speed/download.h"
#include "speed/rates.h"
#include "targets/block.h"

namespace quorvel {

namespace {

constexpr auto kTransferCap = std::chrono::milliseconds(3500);
constexpr int64_t kWarmupNs = 400'000'000;
constexpr int64_t kAfterWarmupNs = 1'000'000'000;
constexpr int64_t kFewestBytes = 20000;
constexpr size_t kPageBytes = 102400;

// Cancels a context once a fixed time has passed, unless stopped first. The
// cut must come even when no byte arrives to notice it, hence a thread of its
// own rather than a check in the body callback.
class CutTimer {
 public:
  CutTimer() = default;
  CutTimer(const CutTimer&) = delete;
  CutTimer& operator=(const CutTimer&) = delete;
  ~CutTimer() { stop(); }

  // Run here it would hold the transfer up for the whole time, so without a
  // thread the download's own deadline ends the transfer instead.
  void arm(const Context& target, Clock::duration after) {
    thread_.runBeside([this, target, at = Clock::now() + after] {
      std::unique_lock<std::mutex> lk(mu_);
      if (!cv_.wait_until(lk, at, [this] { return stopped_; })) target.cancel();
    });
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
    thread_.wait();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
  platform::TaskGroup thread_;
};

}  // namespace

double transferMbps(int64_t bytes, int64_t totalNs, int64_t warmBytes, int64_t warmNs) {
  if (warmNs > 0 && totalNs - warmNs >= kAfterWarmupNs) return mbpsFrom(bytes - warmBytes, totalNs - warmNs);
  return mbpsFrom(bytes, totalNs);
}

DLResult realDownload(const Context& ctx, const Config& cfg, const std::string& id, const std::string& name,
                      const std::string& url, const std::string& group) {
  DLResult r;
  r.ID = id;
  r.Name = name;
  r.URL = url;
  r.Group = group;

  Context dl = ctx.withTimeout(kDownloadBudget);
  Transport tr = newTransport();
  std::string err;
  auto req = newRequest(dl, "GET", url, nullptr, &err);
  if (!req) {
    r.Err = shortErr(err);
    dl.cancel();
    return r;
  }
  req->setHeader("Accept", "*/*");

  // Declared before the send so that it is stopped (and joined) before the
  // transport and the deadline go.
  CutTimer timer;
  bool pagePath = false;
  std::string finalURL, contentType, page;
  Clock::time_point transferStart;
  int64_t bytes = 0, warmNs = 0, warmBytes = 0;
  auto noteRead = [&](size_t len) {
    int64_t elapsed = nanosSince(transferStart);
    bytes += static_cast<int64_t>(len);
    if (warmNs == 0 && elapsed >= kWarmupNs) {
      warmNs = elapsed;
      warmBytes = bytes;
    }
  };

  auto start = Clock::now();
  Outcome out = tr.send(*req, Handlers{
                                  [&](const Response& resp) {
                                    r.Status = resp.status;
                                    r.TTFBms = msFromNanos(nanosSince(start));
                                    finalURL = resp.finalURL;
                                    contentType = resp.header("Content-Type");
                                    pagePath = resp.status >= kErrorStatus ||
                                               asciiLower(contentType).find("text/html") != std::string::npos;
                                    if (!pagePath) {
                                      timer.arm(dl, kTransferCap);
                                      transferStart = Clock::now();
                                    }
                                    return true;
                                  },
                                  [&](const char* data, size_t len) {
                                    if (pagePath) {
                                      page.append(data, std::min(len, kPageBytes - page.size()));
                                      return page.size() < kPageBytes;
                                    }
                                    noteRead(len);
                                    return true;
                                  },
                              });

  if (!out.gotResponse) {
    r.Err = shortErr(out.sendKind, out.sendErr);
    dl.cancel();
    return r;
  }
  if (pagePath) {
    r.Blocked = looksBlocked(cfg, r.Status, finalURL, contentType, page);
    if (!r.Blocked) r.Err = labels::kHttpStatus + std::to_string(r.Status);
    dl.cancel();
    return r;
  }

  // The read that reported the end or the error is a read of 0 bytes.
  noteRead(0);
  int64_t total = nanosSince(transferStart);
  timer.stop();
  r.Completed = out.bodyEnded;
  r.Bytes = bytes;
  r.Secs = roundTo(secondsFromNanos(total), 2);
  dl.cancel();
  if (bytes < kFewestBytes) {
    r.Err = labels::kNoData;
    return r;
  }
  r.Mbps = transferMbps(bytes, total, warmBytes, warmNs);
  r.OK = true;
  return r;
}

}  // namespace quorvel
