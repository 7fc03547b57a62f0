// zumar-serve end to end: the built server on a loopback port, asked as a data centre's
// clients and a hostile client ask, its answers held against zumar-convert's exports.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "recordio/platform.h"
#include "serve/catalog_version.h"
#include "test_support.h"

namespace {

using support::TempDir;

// A source catalog line: date YYMMDD, hhmm, seconds, the position as degrees and
// minutes, depth, magnitude and energy class; the other columns as the worked example's.
std::string eventLine(const char* date, const char* hhmm, double seconds, int latDeg, double latMin,
                      int lonDeg, double lonMin, double depth, double magnitude,
                      double energyClass) {
  // The fields stand in fixed columns with nothing between some of them, so the widths carry the
  // meaning. E2 comes out as "2401011200 30.5  4530.0 17930.010.00  3.0 10.0" plus the constant
  // tail, 80 characters in all. A value wider than its field, such as a latitude minute of 100.0,
  // would push every later column to the right.
  char line[128];
  std::snprintf(line, sizeof line,
                "%6s%4s %4.1f%4d%4.1f%4d%4.1f%5.2f  %3.1f %4.1f   5 120 25.70  1.25   1.50   2.40",
                date, hhmm, seconds, latDeg, latMin, lonDeg, lonMin, depth, magnitude, energyClass);
  return line;
}

std::string event(const std::string& line, int stations = 2) {
  std::string text = line + "\r\n";
  for (int i = 1; i <= stations; ++i) text += " S" + std::to_string(10 + i) + "  12.00 P\r\n";
  return text + " SSS\r\n";
}

// Eight events: two pairs share an origin time (one pair next to each other, one far
// apart and out of time order), two lie on the date line, two on a radius's edge.
std::string selectionCatalog() {
  // Minutes are added to the signed degrees: E3's -180 and 30.0 mean longitude -179.5, and E2's
  // 179 and 30.0 mean 179.5, so the two lie one degree apart across the date line. Magnitudes
  // repeat on purpose (E2 and E4 have 3.0, E1 and E8 have 2.0) to show how ties are ordered.
  // Changing a value here shifts the expected lists of several tests.
  return event(eventLine("240101", "0000", 0.0, 10, 0.0, 20, 0.0, 5.0, 2.0, 8.0)) +        // E1
         event(eventLine("240101", "1200", 30.5, 45, 30.0, 179, 30.0, 10.0, 3.0, 10.0)) +  // E2
         event(eventLine("240102", "0000", 0.0, -10, 0.0, -180, 30.0, 33.0, 4.0, 12.0)) +  // E3
         event(eventLine("240102", "0000", 0.1, 0, 0.0, 0, 0.0, 0.0, 3.0, 10.0)) +         // E4
         event(eventLine("240103", "0000", 0.0, 1, 0.0, 0, 0.0, 70.0, 5.0, 14.0)) +        // E5
         event(eventLine("240103", "0000", 0.0, 2, 0.0, 0, 0.0, 1.0, 1.0, 6.0)) +          // E6
         event(eventLine("240104", "0000", 0.0, 50, 0.0, 30, 0.0, 15.0, 2.5, 9.0)) +       // E7
         event(eventLine("240101", "0000", 0.0, 11, 0.0, 21, 0.0, 6.0, 2.0, 7.0));         // E8
}

// An ID is the origin time to a tenth of a second. A later event in the catalog with the same time
// gets "-2": E6 right after E5, and E8 although it stands six events after E1.
const std::map<std::string, std::string> kIds = {
    {"E1", "20240101T000000.0"}, {"E2", "20240101T120030.5"},  {"E3", "20240102T000000.0"},
    {"E4", "20240102T000000.1"}, {"E5", "20240103T000000.0"},  {"E6", "20240103T000000.0-2"},
    {"E7", "20240104T000000.0"}, {"E8", "20240101T000000.0-2"}};

// A status of 0 means that no full set of headers came back, whether the connection failed, was
// dropped or timed out.
struct Response {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool complete = false;  // the body's end was seen (length, last chunk)
};

// Returns a connected descriptor that the caller must close, or -1 when nothing accepts on the
// port. The SIGTERM test counts on that -1 to show that the server has stopped listening.
int connectTo(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  // A server that hangs fails the test rather than holding it for ever.
  timeval patience{60, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  return fd;
}

// A send may take only part of the bytes, hence the loop. The server may refuse a request and
// close before reading it whole: MSG_NOSIGNAL keeps that from killing the test process with
// SIGPIPE, and the error is dropped here so that the caller can still read whatever answer came.
void sendAll(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Reads until the peer closes, so a request that leaves the connection open would sit here until
// the receive timeout. A timeout or an error ends the loop just as a proper close does; the parsed
// answer's `complete` tells a cut body from a whole one.
std::string readAll(int fd) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

// Takes the raw bytes of one answer. `head` must be set for an answer to HEAD, whose headers may
// announce a body that never follows.
Response parseResponse(const std::string& raw, bool head = false) {
  Response response;
  size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return response;
  std::string head_ = raw.substr(0, end);
  // In "HTTP/1.1 404 Not Found" the protocol and its space take characters 0 to 8, so the status
  // is the three characters from 9.
  response.status = std::atoi(head_.substr(9, 3).c_str());
  size_t at = head_.find("\r\n");
  // `at` stands on the CR LF before the header to be read, first the one that ends the status
  // line, so each line starts at at + 2. The value is taken from two past the colon, which expects
  // exactly one space there. A header sent twice keeps its last value.
  while (at != std::string::npos) {
    size_t next = head_.find("\r\n", at + 2);
    std::string line =
        head_.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
    size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    response.headers[name] = line.substr(colon + 2);
    at = next;
  }
  std::string rest = raw.substr(end + 4);
  // These answers have no body by definition, so they are complete only when nothing at all
  // follows the headers.
  if (head || response.status == 204) {
    response.complete = rest.empty();
    return response;
  }
  // Chunked framing is a size line, that many bytes and a CR LF, over and over, until a chunk of
  // size 0. Only that last chunk sets `complete`; a stream that stops earlier returns the whole
  // chunks gathered so far with `complete` still false.
  if (response.headers["transfer-encoding"] == "chunked") {
    size_t pos = 0;
    for (;;) {
      size_t lineEnd = rest.find("\r\n", pos);
      if (lineEnd == std::string::npos) return response;
      // Chunk sizes are hexadecimal: a line "1a" announces 26 bytes.
      size_t size = std::stoul(rest.substr(pos, lineEnd - pos), nullptr, 16);
      if (size == 0) {
        response.complete = true;
        return response;
      }
      if (lineEnd + 2 + size > rest.size()) return response;
      response.body += rest.substr(lineEnd + 2, size);
      pos = lineEnd + 2 + size + 2;
    }
  }
  response.body = rest;
  // Without a Content-Length the close of the connection is the only end there is, so the body
  // counts as complete. The length is looked up with count first because operator[] would create
  // the missing header as an empty string, which stoul cannot read.
  response.complete = !response.headers.count("content-length") ||
                      std::stoul(response.headers["content-length"]) == rest.size();
  return response;
}

// Sends one request on a connection of its own. "Connection: close" is what lets readAll finish
// without waiting for its timeout. `extra` must be whole header lines, each with its own CR LF,
// because the blank line that ends the headers is put right behind it. The target goes out exactly
// as given, neither encoded nor tidied.
Response request(uint16_t port, const std::string& target, const std::string& method = "GET",
                 const std::string& extra = "") {
  int fd = connectTo(port);
  if (fd < 0) return {};
  sendAll(fd, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                  "\r\nConnection: close\r\n" + extra + "\r\n");
  std::string raw = readAll(fd);
  close(fd);
  return parseResponse(raw, method == "HEAD");
}

// The built server, its standard error in a file of the test's directory.
struct Server {
  // -1 means there is no child to signal or reap. Whoever reaps the child elsewhere must set this
  // back to -1, or the destructor would send SIGKILL to a process number that may by then belong
  // to another process.
  int pid = -1;
  // Stays 0 when the server never reported where it listens; tests assert on this before they ask
  // anything.
  uint16_t port = 0;
  std::string log;

  // `files`: the hard limit of open files the server runs under (0: as the test's).
  Server(const std::string& directory, std::vector<std::string> arguments, rlim_t files = 0) {
    // The object's address makes the name unique among servers alive at once, so a second server
    // started in the fixture's directory does not truncate the first one's log.
    log = directory + "/server.log." + std::to_string(reinterpret_cast<uintptr_t>(this));
    pid = fork();
    if (pid == 0) {
      // Running inside the directory lets tests name catalogs by bare file name, which is also how
      // they then appear in the server's messages. A failure between fork and execv must leave
      // through _exit, so that the child does not run the test program's own exit handlers or
      // flush its copied buffers.
      if (chdir(directory.c_str()) != 0) _exit(125);
      int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(err, 2);
      // Both the soft and the hard limit are set, so an unprivileged server cannot raise it again.
      // Limits survive execv.
      if (files > 0) {
        rlimit limit{files, files};
        setrlimit(RLIMIT_NOFILE, &limit);
      }
      // The pointers refer to the strings in `arguments`, which this child holds in its own copy
      // until execv replaces it. execv needs the null pointer at the end of the list.
      std::vector<char*> argv{const_cast<char*>(ZUMAR_SERVE_BINARY)};
      for (std::string& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      execv(ZUMAR_SERVE_BINARY, argv.data());
      _exit(127);
    }
    std::smatch match;
    std::regex listening(
        "zumar-serve: listening on http://127\\.0\\.0\\.1:([0-9]+)/fdsnws/event/1/\n");
    // Bounded: a server that never says where it listens fails the test.
    for (int i = 0; i < 1000 && port == 0; ++i) {
      // The whole log is read afresh each round. The pattern asks for the path and line end after
      // the digits, so a line caught half-written cannot yield a shortened port. A thousand rounds
      // of 20 ms give the server about 20 seconds. `match` points into `text`, so the port must be
      // converted within the same round.
      std::string text = support::readFile(log);
      if (std::regex_search(text, match, listening))
        port = static_cast<uint16_t>(std::stoi(match[1]));
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~Server() {
    if (pid > 0) {
      // SIGKILL cannot be held up by an answer in progress, and the wait leaves no zombie behind.
      // Tests declare their TempDir before their Server, so the server is gone before its
      // directory is.
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // Returns the exit status, or 128 plus the signal number when a signal ended the server, as a
  // shell reports it: 137 for SIGKILL. The wait has no time limit.
  int stop(int signal = SIGTERM) {
    kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string errors() const { return support::readFile(log); }
  Response get(const std::string& target) const { return request(port, target); }
  // Polls the log until it holds `text` (bounded: false after about 20 s).
  bool waitForLog(const std::string& text, size_t count = 1) const {
    // The log is written by another process, so a line need not be there yet when the client has
    // read its answer; that is why tests wait for it instead of reading once.
    for (int i = 0; i < 1000; ++i) {
      std::string all = errors();
      size_t found = 0;
      for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
        ++found;
      if (found >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

const std::string kQuery = "/fdsnws/event/1/query";

// The IDs of a text answer, in its order.
std::vector<std::string> idsOf(const Response& response) {
  // The first line of a text answer is its column header and is skipped; from each later line the
  // part before the first '|' is taken. A body without any line end, such as the empty one of a
  // 204, gives an empty list.
  std::vector<std::string> ids;
  size_t at = response.body.find('\n');
  while (at != std::string::npos && at + 1 < response.body.size()) {
    size_t bar = response.body.find('|', at + 1);
    ids.push_back(response.body.substr(at + 1, bar - at - 1));
    at = response.body.find('\n', at + 1);
  }
  return ids;
}

// Turns the short labels of the selection catalog into IDs; a label missing from kIds throws
// instead of quietly matching nothing.
std::vector<std::string> named(std::initializer_list<const char*> events) {
  std::vector<std::string> ids;
  for (const char* e : events) ids.push_back(kIds.at(e));
  return ids;
}

// The tests of this fixture share one server, started once for the suite, and only send it
// requests. None of them may change cat.txt or signal the server, since the others expect the same
// eight events whatever order they run in.
class ServeTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, which Server then reads from the log, so several test
  // programs can run side by side.
  static void SetUpTestSuite() {
    dir = new TempDir;
    support::writeFile(dir->file("cat.txt"), selectionCatalog());
    server = new Server(dir->path, {"--listen", "127.0.0.1:0", "cat.txt"});
  }
  static void TearDownTestSuite() {
    // The server goes first: it runs inside the directory and writes its log there.
    delete server;
    delete dir;
  }
  static TempDir* dir;
  static Server* server;
};
TempDir* ServeTest::dir = nullptr;
Server* ServeTest::server = nullptr;

TEST_F(ServeTest, ServiceDocumentsAndPaths) {
  ASSERT_NE(server->port, 0) << server->errors();
  Response version = server->get("/fdsnws/event/1/version");
  EXPECT_EQ(version.status, 200);
  EXPECT_EQ(version.body, "1.2.0");
  EXPECT_EQ(version.headers["content-type"], "text/plain; charset=utf-8");
  EXPECT_EQ(server->get("/fdsnws/event/1/catalogs").body,
            "<?xml version=\"1.0\" "
            "encoding=\"UTF-8\"?>\n<Catalogs><Catalog>cat.txt</Catalog></Catalogs>\n");
  EXPECT_EQ(
      server->get("/fdsnws/event/1/contributors").body,
      "<?xml version=\"1.0\" "
      "encoding=\"UTF-8\"?>\n<Contributors><Contributor>local</Contributor></Contributors>\n");
  Response wadl = server->get("/fdsnws/event/1/application.wadl");
  EXPECT_NE(wadl.body.find("xmlns=\"http://wadl.dev.java.net/2009/02\""), std::string::npos);
  EXPECT_NE(wadl.body.find("<resources base=\"http://127.0.0.1:" + std::to_string(server->port) +
                           "/fdsnws/event/1/\">"),
            std::string::npos);
  for (const char* name : {"starttime",       "endtime",           "minlatitude",
                           "maxlatitude",     "minlongitude",      "maxlongitude",
                           "latitude",        "longitude",         "minradius",
                           "maxradius",       "mindepth",          "maxdepth",
                           "minmagnitude",    "maxmagnitude",      "magnitudetype",
                           "eventtype",       "includeallorigins", "includeallmagnitudes",
                           "includearrivals", "eventid",           "limit",
                           "offset",          "orderby",           "catalog",
                           "contributor",     "updatedafter"}) {
    // Each name must be declared as a query parameter with one of the listed types, and the
    // attributes must stand in just this order.
    EXPECT_TRUE(std::regex_search(
        wadl.body,
        std::regex(std::string("<param name=\"") + name +
                   "\" style=\"query\" type=\"xs:(dateTime|double|int|string|boolean)\"/>")))
        << name;
  }
  // The dates must be the earliest and latest origin times, not those of the first and last lines:
  // the catalog ends with E8 of 1 January, while E7 of 4 January stands before it.
  Response page = server->get("/fdsnws/event/1/");
  EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<td id=\"events\">8</td>"), std::string::npos);
  EXPECT_NE(page.body.find("<td id=\"first\">2024-01-01</td>"), std::string::npos);
  EXPECT_NE(page.body.find("<td id=\"last\">2024-01-04</td>"), std::string::npos);
  EXPECT_NE(page.body.find("<form id=\"query\" action=\"query\""), std::string::npos);
  // Every answer, errors and the empty one too, lets a browser's page read it.
  for (const char* target : {"/fdsnws/event/1/version", "/fdsnws/event/1/query?minmag=9",
                             "/fdsnws/event/1/query?bogus=1", "/nothing"}) {
    // The four targets give four kinds of answer: 200, 204 without a body, 400 and 404.
    EXPECT_EQ(server->get(target).headers["access-control-allow-origin"], "*") << target;
  }
}

TEST_F(ServeTest, NothingButTheCatalog) {
  // Paths that would climb out, plain or percent-encoded, and the other services.
  for (const char* target :
       {"/fdsnws/dataselect/1/application.wadl", "/fdsnws/station/1/application.wadl",
        "/fdsnws/event/1/../1/version", "/fdsnws/event/1/%2e%2e/1/version",
        "/fdsnws/event/1/..%2f..%2f..%2fetc%2fpasswd", "/fdsnws/event/1/%2E%2E/%2E%2E/cat.txt",
        "/fdsnws/event/1/cat.txt", "/cat.txt", "//etc/passwd", "/fdsnws/event/1/query/../version",
        "/fdsnws/event/1/version%00.txt", "/fdsnws/event/2/version", "/"}) {
    // An ordinary client library might resolve the ".." itself; request() sends the path
    // untouched, so the server has to judge it.
    Response response = server->get(target);
    EXPECT_EQ(response.status, 404) << target;
    EXPECT_EQ(response.body.substr(0, 23), "Error 404: Not Found\n\nM") << target;
  }
}

TEST_F(ServeTest, SelectionByEveryParameterAndAlias) {
  struct Case {
    std::string query;
    std::vector<std::string> ids;
  };
  // Time order, with events of equal time in catalog order. E8 therefore comes second although it
  // is last in the file.
  const std::vector<std::string> all = named({"E1", "E8", "E2", "E3", "E4", "E5", "E6", "E7"});
  // Worked cases: 02:00 at +02:00 is midnight UTC, so E5 itself still belongs to the answer, while
  // a tenth of a second more leaves only E7. The plus is sent as %2B because a bare one in a query
  // may be read as a space. E4, E5 and E6 lie 0, 1 and 2 degrees from the origin, so radii from 1
  // to 2 take E5 and E6. With magnitudetype=K the energy class is compared: a minimum of 12 takes
  // E3 (12) and E5 (14).
  const Case cases[] = {
      // Times to the tenth of a second, with and without Z, with ObsPy's six decimals.
      {"starttime=2024-01-02T00:00:00.1", named({"E4", "E5", "E6", "E7"})},
      {"start=2024-01-02T00:00:00.000000&end=2024-01-02T00:00:00.0Z", named({"E3"})},
      {"endtime=2024-01-01T12:00:30.5", named({"E1", "E8", "E2"})},
      {"endtime=2024-01-01T12:00:30.499999", named({"E1", "E8"})},
      {"starttime=2024-01-03", named({"E5", "E6", "E7"})},
      {"starttime=2024-01-03T02:00:00%2B02:00", named({"E5", "E6", "E7"})},
      {"starttime=2024-01-02T23:00:00.000-01:00", named({"E5", "E6", "E7"})},
      {"starttime=2024-01-03T02:00:00.1%2B02:00", named({"E7"})},
      // A box's edges belong to it.
      {"minlatitude=45.5", named({"E2", "E7"})},
      {"minlat=45.5&maxlat=45.5", named({"E2"})},
      {"maxlatitude=-10", named({"E3"})},
      {"minlon=20&maxlongitude=21", named({"E1", "E8"})},
      {"minlongitude=30", named({"E2", "E7"})},
      // minlongitude above maxlongitude: across the date line.
      {"minlongitude=179.5&maxlongitude=-179.5", named({"E2", "E3"})},
      {"minlon=179.6&maxlon=-179.6", {}},
      // Radius in degrees, its edges inside.
      {"lat=0&lon=0&maxradius=1", named({"E4", "E5"})},
      {"latitude=0&longitude=0&minradius=1&maxradius=2", named({"E5", "E6"})},
      {"latitude=1&longitude=0&maxradius=0", named({"E5"})},
      {"mindepth=33&maxdepth=70", named({"E3", "E5"})},
      {"maxdepth=0", named({"E4"})},
      {"minmagnitude=3&maxmagnitude=4", named({"E2", "E3", "E4"})},
      {"minmag=5", named({"E5"})},
      {"maxmag=1", named({"E6"})},
      {"minmag=12&magnitudetype=K", named({"E3", "E5"})},
      {"maxmag=7&magnitudetype=k", named({"E8", "E6"})},
      {"magnitudetype=MPSP&minmag=4", named({"E3", "E5"})},
      {"eventtype=earthquake", all},
      {"eventtype=explosion,earth*", all},
      {"eventtype=explosion", {}},
      {"catalog=cat.txt&contributor=local", all},
      {"catalog=other", {}},
      {"contributor=other", {}},
      {"updatedafter=2000-01-01T00:00:00", all},
      {"updatedafter=2999-01-01T00:00:00", {}},
      {"includeallorigins=true&includeallmagnitudes=false&includearrivals=FALSE", all},
      // An eventid wins over every other selection parameter.
      {"eventid=20240101T000000.0-2&starttime=2030-01-01&minmag=9", named({"E8"})},
      {"eventid=20240103T000000.0", named({"E5"})},
      {"eventid=20240103T000000.0-3", {}},
      {"", all},
  };
  for (const Case& c : cases) {
    // The order is fixed so that each list can be compared element by element. The last case, with
    // an empty query, also sends a trailing '&', which has to be accepted.
    Response response = server->get(kQuery + "?format=text&orderby=time-asc&" + c.query);
    // An empty list stands for "no events": by default status 204 with neither a body nor a
    // content type. nodata=404, tried after the loop, turns the same outcome into an error with a
    // text.
    if (c.ids.empty()) {
      EXPECT_EQ(response.status, 204) << c.query;
      EXPECT_EQ(response.body, "") << c.query;
      EXPECT_EQ(response.headers.count("content-type"), 0u) << c.query;
    } else {
      EXPECT_EQ(response.status, 200) << c.query << response.body;
      EXPECT_EQ(idsOf(response), c.ids) << c.query;
      EXPECT_EQ(response.headers["content-type"], "text/plain; charset=utf-8");
      EXPECT_EQ(response.headers["transfer-encoding"], "chunked");
    }
  }
  Response missing = server->get(kQuery + "?minmag=9&nodata=404");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body.substr(0, 21), "Error 404: Not Found\n");
}

TEST_F(ServeTest, OrdersAndPaging) {
  struct Case {
    const char* order;
    std::vector<std::string> ids;
  };
  // Ties stay in catalog order in both directions, so a descending list is not the ascending one
  // reversed: E5 comes before E6 and E1 before E8 in each time order. By magnitude, E2 and E4
  // (both 3.0) keep that order too. The energy classes rank the events the same way, so K gives
  // the same list.
  const Case cases[] = {
      {"", named({"E7", "E5", "E6", "E4", "E3", "E2", "E1", "E8"})},
      {"time", named({"E7", "E5", "E6", "E4", "E3", "E2", "E1", "E8"})},
      {"time-asc", named({"E1", "E8", "E2", "E3", "E4", "E5", "E6", "E7"})},
      {"magnitude", named({"E5", "E3", "E2", "E4", "E7", "E1", "E8", "E6"})},
      {"magnitude-asc", named({"E6", "E1", "E8", "E7", "E2", "E4", "E3", "E5"})},
      {"magnitude&magnitudetype=K", named({"E5", "E3", "E2", "E4", "E7", "E1", "E8", "E6"})},
      // A time window's events sorted apart from the whole catalog's order.
      {"magnitude&endtime=2024-01-03T23:00:00", named({"E5", "E3", "E2", "E4", "E1", "E8", "E6"})},
      {"magnitude-asc&endtime=2024-01-03T23:00:00",
       named({"E6", "E1", "E8", "E2", "E4", "E3", "E5"})},
  };
  for (const Case& c : cases) {
    // An empty order leaves orderby out altogether to show the default. Some entries carry further
    // parameters after the order, which simply become part of the query.
    std::string base =
        kQuery + "?format=text" + (*c.order ? std::string("&orderby=") + c.order : "");
    EXPECT_EQ(idsOf(server->get(base)), c.ids) << c.order;
    // Pages of 1 and 3 cover the answer exactly once, then nothing.
    for (int limit : {1, 3}) {
      std::vector<std::string> paged;
      const int count = static_cast<int>(c.ids.size());
      // Offsets count from 1. With eight events and limit 3 the pages start at 1, 4 and 7 and the
      // last holds two events. With limit 1 the offset goes on to 9, one past the end, where 204
      // is expected.
      for (int offset = 1; offset <= count + 1; offset += limit) {
        Response page = server->get(base + "&limit=" + std::to_string(limit) +
                                    "&offset=" + std::to_string(offset));
        if (offset > count) {
          EXPECT_EQ(page.status, 204) << c.order << " " << offset;
          break;
        }
        std::vector<std::string> ids = idsOf(page);
        EXPECT_LE(ids.size(), static_cast<size_t>(limit));
        paged.insert(paged.end(), ids.begin(), ids.end());
      }
      EXPECT_EQ(paged, c.ids) << c.order << " limit " << limit;
    }
  }
}

// A box or circle over a wide time window is answered from the cells it reaches: the
// answers must be those of the same query over windows narrow enough to be walked event
// by event. Events lie on whole degrees (the cells' edges) and between them, at the poles
// and on the date line.
TEST(ServeWideQueries, CellsAnswerAsTheWindowsDo) {
  TempDir dir;
  std::string catalog;
  // 100 a day from 2024-01-01: first scattered, then on whole degrees along meridians
  // that the queries' edges meet.
  const int kScattered = 10000;
  const int kMeridians[] = {-180, -172, -170, -60, 0, 5, 20, 30, 40, 170, 179, 180};
  // 179 latitudes, from -89 to 89, on each of the 12 meridians: 2148 events after the 10000
  // scattered ones, 12148 in all.
  const int kEvents = kScattered + 179 * 12;
  for (int i = 0; i < kEvents; ++i) {
    // Events come ten minutes apart, 100 a day from 00:00 to 16:30, so no two share an origin
    // time. Months are cut to 28 days: the last event falls on day 121 counted from 0, which
    // becomes 10 May (121 / 28 = 4, 121 % 28 = 9). The month windows further down rely on both
    // facts.
    int day = i / 100, minutes = (i % 100) * 10;
    char date[8], hhmm[8];
    std::snprintf(date, sizeof date, "24%02d%02d", 1 + day / 28, 1 + day % 28);
    std::snprintf(hhmm, sizeof hhmm, "%02d%02d", minutes / 60, minutes % 60);
    // The remainders spread the events over latitudes -89 to 89 and longitudes -180 to 180 in a
    // scattered but repeatable way. Every third event has whole degrees of latitude and every
    // fifth of longitude.
    int latDeg = (i * 37) % 179 - 89, lonDeg = (i * 53) % 361 - 180;
    double latMin = i % 3 == 0 ? 0.0 : (i * 7) % 60, lonMin = i % 5 == 0 ? 0.0 : (i * 11) % 60;
    // From here on each block of 179 events runs up one meridian, one event for each whole degree
    // of latitude.
    if (i >= kScattered) {
      latDeg = (i - kScattered) % 179 - 89;
      lonDeg = kMeridians[(i - kScattered) / 179];
      latMin = lonMin = 0;
    }
    // Minutes on top of 180 degrees would give a longitude beyond the range.
    if (lonDeg == 180 || lonDeg == -180) lonMin = 0;
    catalog += event(eventLine(date, hhmm, 0.0, latDeg, latMin, lonDeg, lonMin,
                               static_cast<double>(i % 50), 1.0 + (i % 40) / 10.0, 8.0),
                     1);
  }
  support::writeFile(dir.file("wide.txt"), catalog);
  // The limit lies above the 12148 events of the catalog, so no query here can be refused for the
  // size of its answer.
  Server server(dir.path, {"--listen", "127.0.0.1:0", "--max-events", "100000", "wide.txt"});
  ASSERT_NE(server.port, 0) << server.errors();
  const char* queries[] = {
      "lat=45&lon=179.5&maxradius=6",             // over the date line
      "lat=40&lon=20&minradius=3&maxradius=8",    // a ring
      "lat=86&lon=0&maxradius=5",                 // round a pole
      "lat=-30.5&lon=-60.25&maxradius=2.5",       // a few cells
      "minlat=10&maxlat=20&minlon=30&maxlon=40",  // edges on whole degrees
      "minlat=-5&maxlat=5&minlon=170&maxlon=-170",
      "minlat=60&maxlat=89&minlon=-20&maxlon=20&minmag=2",
      "lat=0&lon=0&maxradius=10&minlat=2&maxlon=5",
  };
  for (const char* q : queries) {
    const std::string base = kQuery + "?format=text&" + q;
    std::vector<std::string> walked;
    // Five windows, each from the 1st to the end of the 28th, cover every event exactly once.
    // Joined in month order, their ascending answers form the ascending answer for the whole
    // period.
    for (int month = 1; month <= 5; ++month) {
      char window[80];
      std::snprintf(window, sizeof window, "&starttime=2024-%02d-01&endtime=2024-%02d-28T23:59:59",
                    month, month);
      Response part = server.get(base + "&orderby=time-asc" + window);
      ASSERT_TRUE(part.status == 200 || part.status == 204) << q;
      for (const std::string& id : idsOf(part)) walked.push_back(id);
    }
    // Guards the comparisons below, which would prove nothing if both sides were empty.
    ASSERT_GT(walked.size(), 2u) << q;
    EXPECT_EQ(idsOf(server.get(base + "&orderby=time-asc")), walked) << q;
    // Reversing is right here only because no two events share a time; ties would keep catalog
    // order in both directions.
    std::vector<std::string> newest(walked.rbegin(), walked.rend());
    EXPECT_EQ(idsOf(server.get(base)), newest) << q;
    if (walked.size() > 4) {
      // offset=3 counts from 1, so the page starts at index 2 and its two events are those at
      // indexes 2 and 3.
      std::vector<std::string> page(walked.begin() + 2, walked.begin() + 4);
      EXPECT_EQ(idsOf(server.get(base + "&orderby=time-asc&offset=3&limit=2")), page) << q;
    }
  }
}

TEST_F(ServeTest, ErrorStatusesWithTheirBodies) {
  struct Case {
    std::string target;
    const char* method;
    int status;
    const char* detail;
    std::string headers = "";
  };
  // `start` and `starttime` are one parameter, so giving both counts as twice. The long minlat
  // values would also be bad numbers; expecting 414 and not 400 means that the length is judged
  // before the value. `detail` need only occur somewhere in the body.
  const Case cases[] = {
      {kQuery + "?bogus=1", "GET", 400, "Unknown parameter: \"bogus\""},
      {kQuery + "?minlat=91", "GET", 400, "Bad value for minlat: \"91\""},
      {kQuery + "?minlon=-180.5", "GET", 400, "Bad value for minlon"},
      {kQuery + "?starttime=2024-02-30", "GET", 400, "Bad value for starttime"},
      {kQuery + "?starttime=2024-01-01T00:00:00.1234567", "GET", 400, "Bad value for starttime"},
      {kQuery + "?start=2024-01-01&starttime=2024-01-02", "GET", 400, "Parameter given twice"},
      {kQuery + "?starttime=2024-01-02&endtime=2024-01-01", "GET", 400,
       "starttime is after endtime"},
      {kQuery + "?limit=0", "GET", 400, "Bad value for limit"},
      {kQuery + "?offset=0", "GET", 400, "Bad value for offset"},
      {kQuery + "?limit", "GET", 400, "Bad value for limit: \"\""},
      {kQuery + "?orderby=depth", "GET", 400, "Bad value for orderby"},
      {kQuery + "?format=pdf", "GET", 400, "Bad value for format"},
      {kQuery + "?magnitudetype=ML", "GET", 400, "Bad value for magnitudetype"},
      {kQuery + "?nodata=500", "GET", 400, "Bad value for nodata"},
      {kQuery + "?includearrivals=yes", "GET", 400, "Bad value for includearrivals"},
      {kQuery + "?maxradius=181", "GET", 400, "Bad value for maxradius"},
      {kQuery + "?minmag=nan", "GET", 400, "Bad value for minmag"},
      {kQuery, "POST", 405, "Only GET and HEAD are served"},
      {kQuery, "DELETE", 405, "Only GET and HEAD are served"},
      {kQuery + "?minlat=" + std::string(8200, '1'), "GET", 414, "8192 bytes"},
      // Far past the service's limit, yet within what the HTTP library takes itself.
      {kQuery + "?minlat=" + std::string(30000, '1'), "GET", 414, "8192 bytes"},
      {kQuery, "GET", 431, "16384 bytes", "X-Big: " + std::string(16400, 'a') + "\r\n"},
      {kQuery, "GET", 431, "16384 bytes",
       [] {
         // Each header is under 100 bytes, yet the 200 together come to 17690, so this case meets
         // the limit on the sum of the headers where the one before meets it with a single long
         // one.
         std::string many;
         for (int i = 0; i < 200; ++i)
           many += "X-" + std::to_string(i) + ": " + std::string(80, 'b') + "\r\n";
         return many;
       }()},
  };
  for (const Case& c : cases) {
    Response response = request(server->port, c.target, c.method, c.headers);
    EXPECT_EQ(response.status, c.status) << c.target.substr(0, 80);
    // The text of an error has a fixed frame: a first line with status and reason, the detail, the
    // full address asked for, the time of the request and the service version at the very end.
    std::string first = response.body.substr(0, response.body.find('\n'));
    EXPECT_TRUE(
        std::regex_match(first, std::regex("Error " + std::to_string(c.status) + ": [A-Za-z -]+")))
        << first;
    EXPECT_NE(response.body.find(c.detail), std::string::npos) << response.body;
    EXPECT_NE(response.body.find("\n\nRequest:\nhttp://127.0.0.1:"), std::string::npos);
    EXPECT_TRUE(std::regex_search(
        response.body, std::regex("\n\nRequest Submitted:\n[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z\n\n"
                                  "Service version:\n1\\.2\\.0\n$")))
        << response.body;
    EXPECT_EQ(response.headers["content-type"], "text/plain; charset=utf-8");
    EXPECT_EQ(response.headers["access-control-allow-origin"], "*");
    if (c.status == 405) {
      EXPECT_EQ(response.headers["allow"], "GET, HEAD");
    }
  }
  // HEAD answers as GET does, without the body.
  Response head = request(server->port, kQuery + "?format=text", "HEAD");
  // For HEAD, `complete` is true only if no byte followed the headers.
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.complete);
}

// Requests no client should send: each refused or dropped, and the service goes on.
TEST_F(ServeTest, MalformedRequestsLeaveTheServiceStanding) {
  // Past what the HTTP library takes at all: refused by it, without the service's text.
  const std::string huge =
      "GET /fdsnws/event/1/version HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(200000, 'a') +
      "\r\n\r\n";
  for (const std::string& bytes :
       {huge, std::string("\r\n\r\n"), std::string("GET /fdsnws/event/1/version\r\n\r\n"),
        std::string("GET /fdsnws/event/1/ver\0sion HTTP/1.1\r\nHost: x\r\n\r\n", 47),
        std::string("GET /fdsnws/event/1/version HTTP/1.1\r\nHost: x\r\nContent-Length: "
                    "99999999999999999999\r\n\r\n"),
        std::string("BREW /fdsnws/event/1/version HTTP/1.1\r\nHost: x\r\n\r\n"),
        std::string("GET /fdsnws/event/1/version HTTP/9.9\r\nHost: x\r\n\r\n")}) {
    int fd = connectTo(server->port);
    ASSERT_GE(fd, 0);
    sendAll(fd, bytes);
    // Tells the server that nothing more will come while leaving the other direction open for an
    // answer. Without it a server could rightly go on waiting for the rest of an unfinished
    // request.
    shutdown(fd, SHUT_WR);
    Response response = parseResponse(readAll(fd));
    close(fd);
    // A connection dropped without an answer has status 0 and passes too; what matters is that
    // none of these is served as if it were good.
    EXPECT_NE(response.status, 200) << bytes.substr(0, 60);
  }
  EXPECT_EQ(server->get("/fdsnws/event/1/version").body, "1.2.0");
}

TEST_F(ServeTest, EachRequestLogged) {
  server->get(kQuery + "?format=text&limit=2");
  ASSERT_TRUE(server->waitForLog("limit=2 HTTP/1.1\" 200"));
  std::string log = server->errors();
  // A log line holds the time in UTC, the peer's address and port, the request line as sent, the
  // status, a number of bytes and the time taken in milliseconds.
  EXPECT_TRUE(std::regex_search(
      log, std::regex("\n[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z 127\\.0\\.0\\.1:[0-9]+ \"GET "
                      "/fdsnws/event/1/query\\?format=text&limit=2 HTTP/1\\.1\" 200 [0-9]+ "
                      "[0-9]+\\.[0-9]{3}ms\n")))
      << log;
  // A hostile target cannot forge a line of the log.
  server->get("/x%0Afake");
  // The encoded line end is logged as the characters %0A, so the request stays on a single line.
  ASSERT_TRUE(server->waitForLog("\"GET /x%0Afake HTTP/1.1\" 404"));
}

TEST_F(ServeTest, IdleConnectionsBlockNoOne) {
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) {
    int fd = connectTo(server->port);
    ASSERT_GE(fd, 0);
    // Half never send anything, half stop in the middle of their headers.
    if (i % 2) sendAll(fd, "GET /fdsnws/event/1/query HTTP/1.1\r\nHost: 127.0");
    idle.push_back(fd);
  }
  int fd = connectTo(server->port);
  ASSERT_GE(fd, 0);
  // The bound on being answered beside them.
  timeval limit{2, 0};
  // Replaces the 60 seconds set by connectTo. If no byte comes within 2 seconds, readAll returns
  // what it has, the status stays 0 and the test fails.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sendAll(fd,
          "GET /fdsnws/event/1/query?format=text&limit=1 HTTP/1.1\r\nHost: x\r\nConnection: "
          "close\r\n\r\n");
  Response response = parseResponse(readAll(fd));
  close(fd);
  EXPECT_EQ(response.status, 200);
  EXPECT_TRUE(response.complete);
  for (int socket : idle) close(socket);
}

TEST_F(ServeTest, TooManyEventsIs413UnlessTheLimitAllows) {
  Server small(dir->path, {"--listen", "127.0.0.1:0", "--max-events", "3", "cat.txt"});
  ASSERT_NE(small.port, 0) << small.errors();
  // The limit counts the events an answer would hold, not those of the catalog: all 8 are refused
  // and so is limit=4, while limit=3, offset=6 (events 6, 7 and 8) and minmag=4 (E3 and E5) stay
  // within 3.
  Response whole = small.get(kQuery);
  EXPECT_EQ(whole.status, 413);
  EXPECT_EQ(whole.body.substr(0, 33), "Error 413: Request Entity Too Lar");
  EXPECT_EQ(idsOf(small.get(kQuery + "?format=text&limit=3")).size(), 3u);
  EXPECT_EQ(small.get(kQuery + "?format=text&limit=4").status, 413);
  EXPECT_EQ(idsOf(small.get(kQuery + "?format=text&offset=6")).size(), 3u);
  EXPECT_EQ(idsOf(small.get(kQuery + "?format=text&minmag=4")).size(), 2u);
}

// Each answer gives back what it took: many more answers than the server may hold files.
TEST_F(ServeTest, AnswersTakeNoDescriptorForKeeps) {
  Server tight(dir->path, {"--listen", "127.0.0.1:0", "cat.txt"}, 64);
  ASSERT_NE(tight.port, 0) << tight.errors();
  int answered = 0;
  // With 64 files allowed, a server that kept even one descriptor per answer would run out long
  // before the 300th.
  for (int i = 0; i < 300; ++i) answered += tight.get(kQuery + "?limit=1").status == 200;
  EXPECT_EQ(answered, 300) << tight.errors().substr(0, 2000);
}

// The answers are the exports' own bytes, every format, on a catalog in time order.
TEST(ServeExports, AnswersAreTheExports) {
  TempDir dir;
  std::string catalog = support::readFile(support::sourceDir() + "/examples/catalog.txt");
  support::writeFile(dir.file("catalog.txt"), catalog);
  // The contributor must equal the --authority passed to zumar-convert below, or the names written
  // into the two outputs would differ.
  Server server(dir.path, {"--listen", "127.0.0.1:0", "--contributor", "agency.ru", "catalog.txt"});
  ASSERT_NE(server.port, 0) << server.errors();
  // The service's name for a format, then zumar-convert's name for the same one.
  const std::pair<const char*, const char*> formats[] = {
      {"xml", "quakeml"}, {"text", "fdsntext"}, {"geojson", "geojson"},
      {"csv", "csv"},     {"kml", "kml"},       {"isf", "isf"}};
  for (auto [format, exported] : formats) {
    auto convert = support::runProgram(
        ZUMAR_CONVERT_BINARY, {"--to", exported, "--authority", "agency.ru", "catalog.txt"},
        dir.path);
    ASSERT_EQ(convert.status, 0) << convert.err;
    // The service answers newest first unless told otherwise; ascending time is the order of this
    // catalog and so of the export.
    Response response = server.get(kQuery + "?orderby=time-asc&format=" + format);
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.complete);
    EXPECT_EQ(response.body, convert.out) << format;
  }
  EXPECT_EQ(server.get(kQuery).headers["content-type"], "application/xml; charset=utf-8");
}

// Two events with one origin time get names apart in the exports as in the service,
// wherever in the catalog they stand.
TEST(ServeExports, RepeatedOriginTimesNamedApartAnywhere) {
  TempDir dir;
  support::writeFile(dir.file("cat.txt"), selectionCatalog());
  auto convert =
      support::runProgram(ZUMAR_CONVERT_BINARY, {"--to", "fdsntext", "cat.txt"}, dir.path);
  // Only a wrapper, so that idsOf can read the converter's output as if it were an answer.
  Response text;
  text.body = convert.out;
  // An export keeps the catalog's order, so E8 comes last, yet its ID still ends in "-2" because
  // of E1 at the very start.
  EXPECT_EQ(idsOf(text), named({"E1", "E2", "E3", "E4", "E5", "E6", "E7", "E8"}));
  // With a window, the names counted again are the window's events, not those before it.
  auto at = [](const char* date, const char* hhmm) {
    return event(eventLine(date, hhmm, 0.0, 10, 0.0, 20, 0.0, 5.0, 2.0, 8.0));
  };
  // The window keeps the four events of 1 January. The last of them repeats the 01:00 of the
  // second, with the 02:00 event between them, and so gets "-2". The two December events share
  // only the hour and must not disturb the count.
  support::writeFile(dir.file("window.txt"), at("231230", "0100") + at("231231", "0100") +
                                                 at("240101", "0000") + at("240101", "0100") +
                                                 at("240101", "0200") + at("240101", "0100"));
  convert = support::runProgram(
      ZUMAR_CONVERT_BINARY, {"--to", "fdsntext", "--window", "20240101", "20240101", "window.txt"},
      dir.path);
  text.body = convert.out;
  EXPECT_EQ(idsOf(text), (std::vector<std::string>{"20240101T000000.0", "20240101T010000.0",
                                                   "20240101T020000.0", "20240101T010000.0-2"}))
      << convert.err;
}

TEST(ServeCommandLine, UsageAndUnreadableCatalogs) {
  TempDir dir;
  support::writeFile(dir.file("cat.txt"), selectionCatalog());
  // The header line takes 82 bytes with its line end and the first station 15, so 100 bytes stop
  // three characters into the second station's line, with no " SSS" to close the event.
  support::writeFile(
      dir.file("broken.txt"),
      event(eventLine("240101", "0000", 0.0, 10, 0.0, 20, 0.0, 5.0, 2.0, 8.0)).substr(0, 100));
  mkdir(dir.file("folder").c_str(), 0755);
  const std::string usage =
      "Usage: zumar-serve [--listen HOST:PORT] [--max-events N] [--catalog-name NAME]\n"
      "                   [--contributor NAME] CATALOG\n"
      "Try 'zumar-serve --help' for more information.\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string err;
  };
  // An empty `err` means that the exact wording is left open: there must be some message. All
  // cases share status 2 and an empty standard output.
  const Case cases[] = {
      {{}, "zumar-serve: no catalog given\n" + usage},
      {{"cat.txt", "cat.txt"}, "zumar-serve: one catalog at a time: cat.txt\n" + usage},
      {{"--listen", "8080", "cat.txt"}, "zumar-serve: --listen: not HOST:PORT: 8080\n" + usage},
      {{"--listen", "127.0.0.1:99999", "cat.txt"},
       "zumar-serve: --listen: not a port from 0 to 65535: 99999\n" + usage},
      {{"--max-events", "0", "cat.txt"},
       "zumar-serve: --max-events: not a count from 1: 0\n" + usage},
      {{"--max-events"}, "zumar-serve: --max-events needs N\n" + usage},
      {{"--contributor", "a b", "cat.txt"}, ""},
      {{"--frobnicate", "cat.txt"}, "zumar-serve: unknown option --frobnicate\n" + usage},
      {{"missing.txt"}, "zumar-serve: missing.txt: No such file or directory\n"},
      {{"folder"}, "zumar-serve: folder: Is a directory\n"},
      {{"broken.txt"}, ""},
  };
  for (const Case& c : cases) {
    auto result = support::runProgram(ZUMAR_SERVE_BINARY, c.arguments, dir.path);
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_EQ(result.out, "");
    if (c.err.empty()) {
      EXPECT_NE(result.err, "");
    } else {
      EXPECT_EQ(result.err, c.err);
    }
  }
  // --help and --version as every companion's: on standard output, status 0, and a
  // standard output that cannot be written is status 2 with its reason.
  auto help = support::runProgram(ZUMAR_SERVE_BINARY, {"--help", "cat.txt"}, dir.path);
  EXPECT_EQ(help.status, 0);
  // Only the usage lines before "Try" are compared, since --help goes on with its own text there.
  EXPECT_EQ(help.out.substr(0, usage.find("Try")), usage.substr(0, usage.find("Try")));
  EXPECT_NE(help.out.find("  --max-events N "), std::string::npos) << help.out;
  EXPECT_EQ(help.err, "");
  auto version = support::runProgram(ZUMAR_SERVE_BINARY, {"--version"}, dir.path);
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(std::regex_match(version.out, std::regex("zumar-serve [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << version.out;
  for (const char* argument : {"--help", "--version"}) {
    // Static so that the lambda below can use it without a capture.
    static const char* current;
    current = argument;
    auto closed = support::runInChild([] {
      // With descriptor 1 closed, the program's first write to standard output fails with EBADF,
      // which is the reason the expected message gives.
      close(STDOUT_FILENO);
      execl(ZUMAR_SERVE_BINARY, ZUMAR_SERVE_BINARY, current, static_cast<char*>(nullptr));
      _exit(127);
    });
    EXPECT_EQ(closed.status, 2) << argument;
    EXPECT_EQ(closed.err, "zumar-serve: standard output: cannot be written: Bad file descriptor\n");
  }
}

// The catalog replaced and rewritten while queries run: every answer is one whole
// version's, a broken or missing file leaves the last whole version served.
TEST(ServeReload, OneWholeCatalogAlways) {
  TempDir dir;
  const std::string path = dir.file("cat.txt");
  // Both `b` and `c` begin with the bytes of `a` and add a different third event, so the first two
  // events are unchanged through every version.
  const std::string a = event(eventLine("240101", "0000", 0.0, 10, 0.0, 20, 0.0, 5.0, 2.0, 8.0)) +
                        event(eventLine("240102", "0000", 0.0, 11, 0.0, 21, 0.0, 5.0, 2.0, 8.0));
  const std::string b =
      a + event(eventLine("240103", "0000", 0.0, 12, 0.0, 22, 0.0, 5.0, 2.0, 8.0));
  const std::string c =
      a + event(eventLine("240201", "0000", 0.0, 13, 0.0, 23, 0.0, 5.0, 2.0, 8.0));
  auto setModified = [](const std::string& file, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  support::writeFile(path, a);
  // A modification time far in the past, so that the updatedafter queries further down can tell
  // the first two events from those changed later.
  setModified(path, 1577836800);  // 2020-01-01
  Server server(dir.path, {"--listen", "127.0.0.1:0", "cat.txt"});
  ASSERT_NE(server.port, 0) << server.errors();
  const std::string query = kQuery + "?format=text&orderby=time-asc";
  auto bodyNow = [&] { return server.get(query).body; };
  const std::string bodyA = bodyNow();
  ASSERT_EQ(idsOf(server.get(query)).size(), 2u);

  // Answers taken all along, each of them one whole version's.
  std::atomic<bool> done{false};
  // Only the asking thread touches this until it is joined, so it needs no lock; `done` is shared
  // by both threads and is atomic.
  std::vector<std::string> seen;
  std::thread asker([&] {
    while (!done) seen.push_back(bodyNow());
  });
  // SIGHUP asks the server to look at the file again. It is repeated because a single look may
  // come to nothing, for example while the file still counts as changing. The page must show
  // exactly `serial`, so a signal that finds nothing new must not raise the number.
  auto versionIs = [&](int serial) {
    std::string cell = "<td id=\"version\">" + std::to_string(serial) + "</td>";
    for (int i = 0; i < 1000; ++i) {
      if (server.get("/fdsnws/event/1/").body.find(cell) != std::string::npos) return true;
      kill(server.pid, SIGHUP);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };

  // Rewritten in place over the old bytes, so that every moment of the writing shows a
  // version or a broken file, never an empty one (a truncate-then-write is held off by
  // the stamp's steady time alone, which no test on a busy machine can hold to).
  auto writeInPlace = [&](const std::string& bytes) {
    // Opened without O_TRUNC, which would show an empty file for a moment. The ftruncate
    // afterwards removes what is left over when the new text is shorter.
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(bytes.size())), 0);
    close(fd);
  };
  // Stopped half-way in an event: not whole, the old one served.
  writeInPlace(b.substr(0, a.size() + 30));
  kill(server.pid, SIGHUP);
  const std::string broken =
      "zumar-serve: cat.txt: line 9: zumar's reading ends here before the catalog does "
      "(zumar-check tells why); still serving version 1\n";
  ASSERT_TRUE(server.waitForLog(broken)) << server.errors();
  EXPECT_EQ(bodyNow(), bodyA);
  // Then finished in place.
  writeInPlace(b);
  ASSERT_TRUE(versionIs(2)) << server.errors();
  const std::string bodyB = bodyNow();
  EXPECT_EQ(idsOf(server.get(query)).size(), 3u);
  // Replaced by rename.
  support::writeFile(dir.file("new.txt"), c);
  // Stamped before the rename, so the file appears under its final name with this time already
  // set. The rename swaps old for new in one step, and no reader can find the name missing or the
  // content partial.
  setModified(dir.file("new.txt"), 1609459200);  // 2021-01-01
  ASSERT_EQ(rename(dir.file("new.txt").c_str(), path.c_str()), 0);
  ASSERT_TRUE(versionIs(3)) << server.errors();
  const std::string bodyC = bodyNow();
  EXPECT_EQ(
      idsOf(server.get(query)),
      (std::vector<std::string>{"20240101T000000.0", "20240102T000000.0", "20240201T000000.0"}));
  // An event keeps the time its lines last changed, through every version between.
  EXPECT_EQ(idsOf(server.get(query + "&updatedafter=2020-06-01")),
            std::vector<std::string>{"20240201T000000.0"});
  EXPECT_EQ(idsOf(server.get(query + "&updatedafter=2021-01-01T00:00:00.000001")),
            std::vector<std::string>{});
  EXPECT_EQ(idsOf(server.get(query + "&updatedafter=2019-12-31T23:59:59.9")).size(), 3u);
  // Missing: the last whole version served, the fault told once.
  unlink(path.c_str());
  kill(server.pid, SIGHUP);
  ASSERT_TRUE(server.waitForLog("cat.txt: No such file or directory; still serving version 3\n"));
  EXPECT_EQ(bodyNow(), bodyC);
  // The content is that of version 1 again, but the number goes on to 4: it counts the versions
  // loaded and does not identify their content.
  support::writeFile(dir.file("new.txt"), a);
  ASSERT_EQ(rename(dir.file("new.txt").c_str(), path.c_str()), 0);
  ASSERT_TRUE(versionIs(4)) << server.errors();
  done = true;
  asker.join();
  // An empty body, as from a refused connection, equals none of the three, so this also shows that
  // the service answered throughout.
  for (const std::string& body : seen) {
    EXPECT_TRUE(body == bodyA || body == bodyB || body == bodyC) << body;
  }
  std::string log = server.errors();
  size_t faults = 0;
  for (size_t at = log.find("No such file"); at != std::string::npos;
       at = log.find("No such file", at + 1))
    ++faults;
  EXPECT_EQ(faults, 1u) << log;
  // First and last occurrence being the same means that the message was logged once.
  EXPECT_EQ(log.find(broken), log.rfind(broken)) << log;
  EXPECT_EQ(server.stop(), 0);
}

// A writer that acts at the exact moment of the reading, through the table of platform
// calls: just before the catalog is opened, or at the first read of its copy.
struct WriterHooks {
  static inline std::string path;
  // Each hook runs once: it is taken out of its variable before it is called, so the next reading
  // goes undisturbed.
  static inline std::function<void()> beforeOpen, beforeRead;
  static inline int catalogFd = -1;
  static int open(const char* name, int flags, mode_t mode) {
    // Compares the text of the name with the path, so every other file passes straight through to
    // the real call.
    bool catalog = name == path;
    if (catalog && beforeOpen) std::exchange(beforeOpen, nullptr)();
    int fd = rio::systemCalls().open(name, flags, mode);
    // Remembers the descriptor so that read() can tell the catalog from other files.
    if (catalog) catalogFd = fd;
    return fd;
  }
  static ssize_t read(int fd, void* buffer, size_t count) {
    if (fd == catalogFd && beforeRead) std::exchange(beforeRead, nullptr)();
    return rio::systemCalls().read(fd, buffer, count);
  }
};

// Calls the system's open and write directly, not through the table, so a hook that uses it does
// not set off the hooks again.
void appendTo(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

TEST(ServeCatalogRead, AWriterCaughtInTheActGivesNoVersion) {
  using namespace zumar::serve;
  TempDir dir;
  WriterHooks::path = dir.file("cat.txt");
  // The table is shared by the whole process; it is restored at the end of the test so that later
  // tests get the real calls back.
  rio::setPlatformCall("open", WriterHooks::open);
  rio::setPlatformCall("read", WriterHooks::read);
  std::shared_ptr<const CatalogVersion> version;
  FileStamp stamp;
  std::string fault;
  // The version is cleared first, so a check for null after a reading cannot be misled by the
  // result of an earlier one. `stamp` and `fault` are filled by readCatalog for the caller to look
  // at.
  auto readNow = [&](const FileStamp* previous = nullptr) {
    version.reset();
    return readCatalog(WriterHooks::path, nullptr, previous, 0, version, stamp, fault);
  };
  // Truncated, then written while the reader waits for it to hold still: not an empty
  // catalog, and once it holds, the whole one.
  support::writeFile(WriterHooks::path, "");
  WriterHooks::beforeOpen = [] { appendTo(WriterHooks::path, selectionCatalog()); };
  EXPECT_EQ(readNow(), ReadResult::changing);
  EXPECT_EQ(version, nullptr);
  ASSERT_EQ(readNow(), ReadResult::read) << fault;
  EXPECT_EQ(version->entries.size(), 8u);
  // Handed back as the previous stamp, it lets the next reading find the file as it was and report
  // `unchanged`.
  FileStamp whole = stamp;
  EXPECT_EQ(readNow(&whole), ReadResult::unchanged);
  // Written on while it is copied: the copy is no version.
  WriterHooks::beforeRead = [] {
    appendTo(WriterHooks::path,
             event(eventLine("240105", "0000", 0.0, 1, 0.0, 1, 0.0, 1.0, 1.0, 1.0)));
  };
  // The ninth event arrives after the file was opened and before its first bytes are copied. The
  // next reading, with the hook used up, finds all nine.
  EXPECT_EQ(readNow(), ReadResult::changing);
  EXPECT_EQ(version, nullptr);
  ASSERT_EQ(readNow(), ReadResult::read) << fault;
  EXPECT_EQ(version->entries.size(), 9u);
  rio::restorePlatformCalls();
}

// SIGTERM: no new connection, the answer under way finished, status 0.
TEST(ServeSignals, TermFinishesTheAnswerUnderWay) {
  TempDir dir;
  std::string catalog;
  for (int i = 0; i < 20000; ++i) {
    char date[8];
    // Twenty events a day for 25 days make 500 to a month. The 20000 events therefore run through
    // 40 months' worth of dates, which wrap round after December, so many origin times repeat.
    std::snprintf(date, sizeof date, "24%02d%02d", 1 + i / 500 % 12, 1 + i / 20 % 25);
    catalog += event(eventLine(date, "1200", (i % 600) / 10.0, 40, 0.0, 40, 0.0, 5.0, 2.0, 8.0), 8);
  }
  support::writeFile(dir.file("big.txt"), catalog);
  Server server(dir.path, {"--listen", "127.0.0.1:0", "big.txt"});
  ASSERT_NE(server.port, 0) << server.errors();
  // Far more than the sockets' buffers hold: the server is still writing at SIGTERM.
  int fd = connectTo(server.port);
  sendAll(fd, "GET /fdsnws/event/1/query HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  char first[1024];
  // MSG_WAITALL waits until the buffer is full, so all 1024 bytes are valid when they are put in
  // front of the rest. Having them also proves that the answer had begun before the signal is
  // sent.
  ASSERT_GT(recv(fd, first, sizeof first, MSG_WAITALL), 0);
  kill(server.pid, SIGTERM);
  std::string raw = std::string(first, sizeof first) + readAll(fd);
  close(fd);
  Response response = parseResponse(raw);
  EXPECT_EQ(response.status, 200);
  // True only if the last chunk arrived. The closing tag, 13 characters with its line end, shows
  // that the document itself was finished too.
  EXPECT_TRUE(response.complete);
  EXPECT_EQ(response.body.substr(response.body.size() - 13), "</q:quakeml>\n");
  int status = 0;
  // The signal has already been sent, so the child is reaped here and not through stop().
  waitpid(server.pid, &status, 0);
  server.pid = -1;
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_LT(connectTo(server.port), 0);
}

}  // namespace
