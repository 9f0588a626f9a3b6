// Stages not measured yet: each returns its failure record, never a figure.
#include "speed/download.h"
#include "speed/latency.h"
#include "speed/real_download.h"
#include "speed/upload.h"

namespace quorvel {

// The last address is recorded and Samples assigned an empty list; an empty urls leaves both at
// their defaults.
LatencyResult measureLatency(const Context&, const std::vector<std::string>& urls) {
  LatencyResult r;
  if (!urls.empty()) {
    r.URL = urls.back();
    r.Samples = std::vector<double>{};
  }
  return r;
}

// The failure names the first address; with no urls the record goes back default-constructed, Err
// included.
BWResult measureDown(const Context&, const std::vector<std::string>& urls) {
  BWResult r;
  if (!urls.empty()) {
    r.URL = urls.front();
    r.Err = "no data";
  }
  return r;
}

// An empty urls gets an error text of its own here.
BWResult measureUp(const Context&, const std::vector<std::string>& urls) {
  BWResult r;
  if (urls.empty()) r.Err = "no endpoint";
  else {
    r.URL = urls.front();
    r.Err = "upload failed";
  }
  return r;
}

// Echoes the caller's strings, so the failure still names its target.
DLResult realDownload(const Context&, const Config&, const std::string& id, const std::string& name,
                      const std::string& url, const std::string& group) {
  DLResult r;
  r.ID = id;
  r.Name = name;
  r.URL = url;
  r.Group = group;
  r.Err = "no data";
  return r;
}

}  // namespace quorvel
