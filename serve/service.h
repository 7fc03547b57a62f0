// The HTTP side: the daemon, its paths and limits, the answers and the request log.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "serve/answer.h"
#include "serve/catalog_version.h"

namespace zumar::serve {

inline constexpr const char* kProgram = "zumar-serve";
inline constexpr const char* kServiceVersion = "1.2.0";
inline constexpr size_t kMaxTarget = 8192;          // path and query, bytes
inline constexpr size_t kMaxHeaders = 16384;        // the headers, bytes as sent
inline constexpr unsigned kConnectionLimit = 1000;  // open connections at once
inline constexpr unsigned kIdleSeconds = 30;        // a connection silent this long is closed
// The library's memory per connection: its request line and headers, and the answer's
// chunk. Well above the limits above, so that the service, not the library, refuses a
// request past them (the library's refusals carry neither CORS header nor FDSN text).
inline constexpr size_t kConnectionMemory = 65536;
inline constexpr size_t kChunkBytes = 65536;  // an answer's chunks, at most
inline constexpr int kRequestSeconds = 60;    // for a whole request line and headers
inline constexpr unsigned kThreadsMost = 64;  // answering threads, one a processor

struct ServiceDaemon;

struct Service {
  ServiceConfig config;
  std::string listenHost;
  uint16_t port = 0;
  std::mutex versionLock;
  std::shared_ptr<const CatalogVersion> version;
  std::atomic<long> inFlight{0};  // requests between their first line and their end
  ServiceDaemon* daemon = nullptr;

  std::shared_ptr<const CatalogVersion> current() {
    std::lock_guard<std::mutex> hold(versionLock);
    return version;
  }
  void install(std::shared_ptr<const CatalogVersion> next) {
    std::lock_guard<std::mutex> hold(versionLock);
    version = std::move(next);
  }
};

// Starts the daemon on the address; null with `error` set.
ServiceDaemon* startService(Service& service, const std::string& host, uint16_t port,
                            std::string& error);
// Stops accepting, waits up to `graceMs` for the answers under way, then stops.
void stopService(ServiceDaemon* daemon, Service& service, int graceMs);

}  // namespace zumar::serve
