// zumar-serve: the catalog as an FDSN event web service.
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "convert/formats/writers.h"
#include "recordio/run/usage.h"
#include "recordio/sink.h"
#include "serve/catalog_version.h"
#include "serve/service.h"

namespace {

using namespace zumar::serve;

constexpr const char* kUsage =
    "Usage: zumar-serve [--listen HOST:PORT] [--max-events N] [--catalog-name NAME]\n"
    "                   [--contributor NAME] CATALOG\n";
constexpr const char* kHelp =
    "Serves the events zumar would read from a source catalog as an FDSN event web service\n"
    "(fdsnws-event 1.2) under /fdsnws/event/1/, reading the catalog again when it changes.\n"
    "\n"
    "  --listen HOST:PORT   the address to listen on (default 127.0.0.1:8080; port 0: any\n"
    "                       free port)\n"
    "  --max-events N       the most events an answer holds without a limit (default 20000)\n"
    "  --catalog-name NAME  the catalog's name in answers (default: the file's name)\n"
    "  --contributor NAME   the contributor, the authority of the QuakeML identifiers\n"
    "                       (default: local)\n"
    "  --help               show this help and exit\n"
    "  --version            show the version and exit\n"
    "\n"
    "SIGTERM or SIGINT: the answers under way are finished, then exit status 0. Exit status\n"
    "2 for a usage error, a catalog that cannot be read whole at the start, or an address\n"
    "that cannot be listened on.\n";
constexpr int kSteadyMs = 300;  // a stamp must hold this long before the file is read
constexpr int kPollSeconds = 1;
constexpr int kGraceMs = 10000;  // for the answers under way at SIGTERM

// Reports the fault and returns the status to end with, so parseOptions can report and leave in
// one statement and main can pass the number on.
int usageError(const std::string& what) {
  return rio::usageError(stderr, kProgram, kUsage, what.c_str());
}

// The initial values are the defaults the help text names. An empty `catalogName` means that none
// was given: it is filled from `catalog` after the loop, since the options may come before or
// after the path.
struct Options {
  std::string host = "127.0.0.1";
  uint16_t port = 8080;
  long maxEvents = 20000;
  std::string catalogName;
  std::string contributor = "local";
  std::string catalog;
};

// -1 to go on, else the status to end with.
int parseOptions(int argc, char** argv, Options& options) {
  // Cleared by "--": after it, an argument such as "-old.txt" is the catalog's path and no longer
  // an option.
  bool flags = true;
  bool haveCatalog = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    // Moves `i` past the value, so that the loop does not take it for an argument of its own; null
    // when the option comes last. The next argument is taken whatever it looks like: in "--listen
    // --help" the address is "--help", refused for want of a colon.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (flags && argument == "--") {
      flags = false;
    } else if (flags && argument == "--help") {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return rio::finishStandardOutput(kProgram);
    } else if (flags && argument == "--version") {
      std::printf("%s %s\n", kProgram, ZUMAR_VERSION);
      return rio::finishStandardOutput(kProgram);
    } else if (flags && argument == "--listen") {
      const char* text = value();
      if (!text) return usageError("--listen needs HOST:PORT");
      std::string_view listen = text;
      // The last colon divides the two, as an IPv6 host has colons of its own: "[::1]:8080" gives
      // the host "[::1]", then "::1" without its brackets, and the port 8080.
      size_t colon = listen.rfind(':');
      if (colon == std::string_view::npos || colon == 0)
        return usageError("--listen: not HOST:PORT: " + std::string(listen));
      std::string host(listen.substr(0, colon));
      if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
      std::string_view portText = listen.substr(colon + 1);
      long port = 0;
      // At most five digits: "65536" gets as far as the range check below, "000080" is refused for
      // its length.
      bool digits = !portText.empty() && portText.size() <= 5;
      for (char c : portText) {
        digits = digits && c >= '0' && c <= '9';
        port = port * 10 + (c - '0');
      }
      if (!digits || port > 65535)
        return usageError("--listen: not a port from 0 to 65535: " + std::string(portText));
      options.host = host;
      options.port = static_cast<uint16_t>(port);
    } else if (flags && argument == "--max-events") {
      const char* text = value();
      if (!text) return usageError("--max-events needs N");
      char* end = nullptr;
      errno = 0;
      long n = std::strtol(text, &end, 10);
      // strtol by itself would take "12x" as 12 and "" as 0, so `end` must have moved and stand at
      // the terminator. errno, cleared above, tells of a number too large for a long.
      if (errno != 0 || end == text || *end != '\0' || n < 1 || n > 100000000)
        return usageError(std::string("--max-events: not a count from 1: ") + text);
      options.maxEvents = n;
    } else if (flags && argument == "--catalog-name") {
      const char* text = value();
      if (!text || !*text) return usageError("--catalog-name needs a NAME");
      options.catalogName = text;
    } else if (flags && argument == "--contributor") {
      const char* text = value();
      if (!text) return usageError("--contributor needs a NAME");
      if (!zumar::convert::isAuthority(text))
        return usageError(
            std::string("--contributor: not a resource identifier's authority (a letter or "
                        "digit, then 2 to 63 letters, digits, - . * ( ) _ ~ '): ") +
            text);
      options.contributor = text;
    } else if (flags && argument.size() > 1 && argument[0] == '-') {
      // A lone "-" is one character long and does not come here: it is taken as the catalog's
      // path.
      return usageError("unknown option " + std::string(argument));
    } else if (haveCatalog) {
      return usageError("one catalog at a time: " + std::string(argument));
    } else {
      options.catalog = std::string(argument);
      haveCatalog = true;
    }
  }
  if (!haveCatalog) return usageError("no catalog given");
  if (options.catalogName.empty()) {
    size_t slash = options.catalog.rfind('/');
    options.catalogName =
        slash == std::string::npos ? options.catalog : options.catalog.substr(slash + 1);
    // A path that ends in "/" leaves nothing after its last slash.
    if (options.catalogName.empty()) options.catalogName = "catalog";
  }
  return -1;
}

// The reading's own memory (the names counted, the earlier version's) given back to the
// system once a version is in place: the index alone stays.
void releaseReadingMemory() {
  malloc_trim(0);
}

// What the reload loop remembers between looks at the file.
struct Watch {
  // Handed to readCatalog as the stamp to compare with, but only while `haveSeen` is true.
  FileStamp seen;
  bool haveSeen = false;
  std::string lastFault;
};

// One look at the file. A new version is installed, a failure leaves the current one in service,
// and a file unchanged or still changing leaves `watch` as it was, so the next look compares with
// the same stamp.
void look(Service& service, const std::string& path, Watch& watch) {
  std::shared_ptr<const CatalogVersion> current = service.current();
  std::shared_ptr<const CatalogVersion> next;
  FileStamp stamp;
  std::string fault;
  ReadResult result = readCatalog(path, current.get(), watch.haveSeen ? &watch.seen : nullptr,
                                  kSteadyMs, next, stamp, fault);
  switch (result) {
    case ReadResult::unchanged:
    case ReadResult::changing:
      return;
    case ReadResult::read:
      service.install(next);
      releaseReadingMemory();
      watch.seen = stamp;
      watch.haveSeen = true;
      // Forgotten after a good reading, so that the same fault coming back later is told again.
      watch.lastFault.clear();
      std::fprintf(stderr, "%s: %s: read again: %zu events (version %llu)\n", kProgram,
                   path.c_str(), next->entries.size(),
                   static_cast<unsigned long long>(next->serial));
      return;
    case ReadResult::failed:
      // Not read again until it changes; told once.
      watch.seen = stamp;
      // An empty stamp gives nothing to compare with: the next look then tries the file again, and
      // `lastFault` keeps the repeated failure from filling the log every second.
      watch.haveSeen = stamp != FileStamp{};
      if (fault != watch.lastFault) {
        std::fprintf(stderr, "%s: %s: %s; still serving version %llu\n", kProgram, path.c_str(),
                     fault.c_str(), static_cast<unsigned long long>(current->serial));
        watch.lastFault = fault;
      }
      return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (int status = parseOptions(argc, argv, options); status >= 0) return status;
  Service service;
  // Set before the service starts, because the answering threads read the configuration without a
  // lock.
  service.config.catalogName = options.catalogName;
  service.config.contributor = options.contributor;
  service.config.maxEvents = options.maxEvents;

  // Each answer reopens the catalog's copy: room for a descriptor per connection.
  struct rlimit files;
  // Raises the soft limit to the hard one, which needs no privilege. A refusal is not fatal: the
  // service goes on with the limit it has.
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  Watch watch;
  std::shared_ptr<const CatalogVersion> first;
  std::string fault;
  ReadResult result = ReadResult::changing;
  // A file still being written is tried up to 20 times; a failed reading ends the loop at once,
  // with its reason in `fault`.
  for (int attempt = 0; attempt < 20 && result == ReadResult::changing; ++attempt)
    result = readCatalog(options.catalog, nullptr, nullptr, kSteadyMs, first, watch.seen, fault);
  if (result != ReadResult::read) {
    if (result == ReadResult::changing) fault = "keeps changing: no whole version to read";
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, options.catalog.c_str(), fault.c_str());
    return 2;
  }
  watch.haveSeen = true;
  // In place before the first request can arrive: the answers use the current version without
  // asking whether there is one.
  service.install(first);
  releaseReadingMemory();

  // The signals are taken by this thread alone, the daemon's threads started with them blocked.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  // Blocked before startService, since new threads inherit the mask. A thread with SIGTERM
  // unblocked could take it and end the process with answers half sent; blocked everywhere, it
  // waits for sigtimedwait below.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Writing to a connection the client has closed would otherwise end the whole process; ignored,
  // the write fails with EPIPE.
  signal(SIGPIPE, SIG_IGN);

  std::string error;
  ServiceDaemon* daemon = startService(service, options.host, options.port, error);
  if (!daemon) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return 2;
  }
  std::fprintf(stderr, "%s: listening on http://%s:%u/fdsnws/event/1/\n", kProgram,
               service.listenHost.c_str(), static_cast<unsigned>(service.port));
  std::fflush(stderr);

  for (;;) {
    struct timespec wait = {kPollSeconds, 0};
    int signal = sigtimedwait(&signals, nullptr, &wait);
    // Leaves the loop for the orderly stop below. A timeout comes back as -1 with EAGAIN, which
    // makes this wait the one-second clock of the polling too.
    if (signal == SIGTERM || signal == SIGINT) break;
    // A timeout, or SIGHUP: look at the catalog now.
    if (signal < 0 && errno != EAGAIN && errno != EINTR) break;
    look(service, options.catalog, watch);
  }
  stopService(daemon, service, kGraceMs);
  return 0;
}
