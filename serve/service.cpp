/*
 * Answers HTTP requests about the catalog through libmicrohttpd, whose pool of threads calls back
 * into this code. beginRequest makes a Request at the first line, handle chooses and queues its
 * answer, answerReader supplies a query's body piece by piece, and endRequest logs and deletes it.
 * Each socket also has a Connection with a deadline; a watchdog thread goes through them under the
 * lock in ServiceDaemon. The service's `inFlight` counts requests between their begin and end, and
 * stopService waits for it to reach 0. Configuration and a first catalog version must be in place
 * before startService.
 */
#include "serve/service.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <string_view>
#include <thread>

#include "convert/formats/writers.h"

namespace zumar::serve {

namespace {

// One connection as the request deadline sees it: a request must have come whole
// (its line and headers) within kRequestSeconds of the connection's start or of the
// end of its last answer, however slowly it trickles in.
struct Connection {
  // Borrowed from the HTTP library, which closes it; here it is at most shut down.
  MHD_socket fd = MHD_INVALID_SOCKET;
  std::chrono::steady_clock::time_point deadline;
  bool answering = false;
};

}  // namespace

// `lock` guards the set, the Connections in it and `stopping`. The object has to outlive the
// library's daemon, whose callbacks hold a pointer to it.
struct ServiceDaemon {
  MHD_Daemon* daemon = nullptr;
  std::mutex lock;
  std::set<Connection*> connections;
  std::thread watchdog;
  bool stopping = false;
  std::condition_variable wake;
};

namespace {

// Taken from the steady clock, so a change of the system's time neither ends connections early nor
// keeps them.
std::chrono::steady_clock::time_point requestDeadline() {
  return std::chrono::steady_clock::now() + std::chrono::seconds(kRequestSeconds);
}

// The context is what notifyConnection stored when the socket was accepted. Callers hold the
// daemon's lock while they use the result, as the watchdog reads the same fields.
Connection* connectionOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<Connection*>(info->socket_context) : nullptr;
}

// The deadline is renewed both ways, but it matters when `answering` turns false: the next request
// on a connection kept open then has a full kRequestSeconds. While it is true the watchdog passes
// the connection over, so a long download is not cut.
void setAnswering(ServiceDaemon* daemon, MHD_Connection* connection, bool answering) {
  if (!daemon) return;
  std::lock_guard<std::mutex> hold(daemon->lock);
  if (Connection* c = connectionOf(connection)) {
    c->answering = answering;
    c->deadline = requestDeadline();
  }
}

// Called as a connection starts and again as it closes. The Connection is put in the set, and
// later erased and deleted, under the lock, so the watchdog cannot meet one half made or already
// freed.
void notifyConnection(void* cls, MHD_Connection* connection, void** socketContext,
                      MHD_ConnectionNotificationCode code) {
  auto* daemon = static_cast<ServiceDaemon*>(cls);
  std::lock_guard<std::mutex> hold(daemon->lock);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    auto* c = new Connection;
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    c->fd = info ? info->connect_fd : MHD_INVALID_SOCKET;
    c->deadline = requestDeadline();
    daemon->connections.insert(c);
    *socketContext = c;
  } else if (auto* c = static_cast<Connection*>(*socketContext)) {
    // Told before the socket is closed: the watchdog never reaches a descriptor reused.
    daemon->connections.erase(c);
    delete c;
    *socketContext = nullptr;
  }
}

// Ends the connections whose request is overdue: their reading side is shut, so that
// the HTTP library closes them as it would a client's hang-up.
void watch(ServiceDaemon* daemon) {
  std::unique_lock<std::mutex> hold(daemon->lock);
  while (!daemon->stopping) {
    // Gives the lock up while it waits, so the callbacks are held back only during the short pass
    // over the set. A wake-up without cause merely makes a pass early.
    daemon->wake.wait_for(hold, std::chrono::seconds(1));
    auto now = std::chrono::steady_clock::now();
    for (Connection* c : daemon->connections) {
      if (!c->answering && now > c->deadline && c->fd != MHD_INVALID_SOCKET) {
        ::shutdown(c->fd, SHUT_RDWR);
        // Shut once is enough: with the deadline at its maximum, later passes skip the connection
        // until the library reports it closed.
        c->deadline = std::chrono::steady_clock::time_point::max();
      }
    }
  }
}

constexpr std::string_view kBase = "/fdsnws/event/1/";

// One request, from its first line (the URI callback) to its end (the completion).
struct Request {
  Service* service = nullptr;
  std::chrono::steady_clock::time_point started;
  std::string target;  // as sent
  std::string method;
  std::string protocol;
  unsigned status = 0;
  uint64_t bytes = 0;
  std::unique_ptr<Answer> answer;
  bool answered = false;
  bool headersSeen = false;
};

// With milliseconds, 1500 gives "1970-01-01T00:00:01.500Z"; without them the fraction is dropped,
// not rounded. gmtime_r fills the caller's own struct, as several threads format times at once.
std::string isoTime(int64_t ms, bool milliseconds) {
  time_t seconds = static_cast<time_t>(ms / 1000);
  struct tm parts;
  gmtime_r(&seconds, &parts);
  char text[40];
  size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  if (milliseconds)
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms % 1000));
  else
    std::snprintf(text + n, sizeof text - n, "Z");
  return text;
}

// Bytes for a log line or an error text: the controls and non-ASCII as \xHH.
std::string printable(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // The quote and the backslash are escaped too: the log puts the request between quotes, and a
    // raw one would end that field early. A line feed becomes \x0A, so a request stays on one
    // line.
    if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

// For element text and for attributes in either kind of quote. Bytes from 0x80 up pass unchanged,
// so UTF-8 names stay whole.
std::string xmlText(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // XML 1.0 has no way to write these controls, not even as a reference, so each becomes
        // U+FFFD, the replacement character, here in its UTF-8 bytes. A carriage return is among
        // them.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') {
          out += "\xEF\xBF\xBD";
        } else {
          out += c;
        }
    }
  }
  return out;
}

const char* reason(unsigned status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request-URI Too Long";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    default:
      return "Service Unavailable";
  }
}

// Prefers the name the client used, which may differ from the bound address, for instance behind a
// proxy. The fallback serves requests without a Host header; `listenHost` already has its brackets
// for IPv6.
std::string hostOf(MHD_Connection* connection, const Service& service) {
  const char* host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Host");
  if (host && *host) return printable(host);
  return service.listenHost + ":" + std::to_string(service.port);
}

// The common end of each answer. It takes over `response`: the library holds its own reference
// once it is queued, so ours is dropped here, also when queueing fails, and callers must not touch
// it again. A null `type` leaves Content-Type out, as the empty 204 wants.
MHD_Result queue(MHD_Connection* connection, Request& request, unsigned status,
                 MHD_Response* response, const char* type) {
  if (type) MHD_add_response_header(response, "Content-Type", type);
  MHD_add_response_header(response, "Access-Control-Allow-Origin", "*");
  if (status == 405) MHD_add_response_header(response, "Allow", "GET, HEAD");
  request.status = status;
  request.answered = true;
  MHD_Result result = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return result;
}

MHD_Result sendText(MHD_Connection* connection, Request& request, unsigned status,
                    const std::string& body, const char* type) {
  // Copied, because callers pass temporary strings that are gone before the library has sent them.
  MHD_Response* response = MHD_create_response_from_buffer(
      body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  // A HEAD answer carries the length in its headers but no body, so the log counts 0 bytes for it.
  if (request.method != "HEAD") request.bytes = body.size();
  return queue(connection, request, status, response, type);
}

// The FDSN error text.
MHD_Result sendError(MHD_Connection* connection, Request& request, unsigned status,
                     const std::string& details) {
  // Host and target come from the client, so both are in printable form before they are repeated
  // in the text.
  std::string body = "Error " + std::to_string(status) + ": " + reason(status) +
                     "\n\nMore Details:\n" + details + "\n\nRequest:\nhttp://" +
                     hostOf(connection, *request.service) + printable(request.target) +
                     "\n\nRequest Submitted:\n" + isoTime(nowMs(), true) +
                     "\n\nService version:\n" + kServiceVersion + "\n";
  return sendText(connection, request, status, body, "text/plain; charset=utf-8");
}

constexpr const char* kXml = "application/xml; charset=utf-8";

// Describes the service for client generators. `base` is built from the Host header and therefore
// escaped before it goes into the attribute.
std::string wadl(const std::string& base) {
  struct Param {
    const char* name;
    const char* type;
  };
  // Lists the long name of each parameter takeParameter knows, without the aliases. The table is
  // separate from the one in the query parser, so a new parameter has to be added to both.
  static constexpr Param kParams[] = {
      {"starttime", "xs:dateTime"},
      {"endtime", "xs:dateTime"},
      {"minlatitude", "xs:double"},
      {"maxlatitude", "xs:double"},
      {"minlongitude", "xs:double"},
      {"maxlongitude", "xs:double"},
      {"latitude", "xs:double"},
      {"longitude", "xs:double"},
      {"minradius", "xs:double"},
      {"maxradius", "xs:double"},
      {"mindepth", "xs:double"},
      {"maxdepth", "xs:double"},
      {"minmagnitude", "xs:double"},
      {"maxmagnitude", "xs:double"},
      {"magnitudetype", "xs:string"},
      {"eventtype", "xs:string"},
      {"includeallorigins", "xs:boolean"},
      {"includeallmagnitudes", "xs:boolean"},
      {"includearrivals", "xs:boolean"},
      {"eventid", "xs:string"},
      {"limit", "xs:int"},
      {"offset", "xs:int"},
      {"orderby", "xs:string"},
      {"catalog", "xs:string"},
      {"contributor", "xs:string"},
      {"updatedafter", "xs:dateTime"},
      {"format", "xs:string"},
      {"nodata", "xs:int"},
  };
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<application xmlns=\"http://wadl.dev.java.net/2009/02\" "
      "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">\n"
      "  <resources base=\"" +
      xmlText(base) +
      "\">\n"
      "    <resource path=\"query\">\n"
      "      <method name=\"GET\" id=\"query\">\n        <request>\n";
  for (const Param& param : kParams) {
    out += "          <param name=\"";
    out += param.name;
    out += "\" style=\"query\" type=\"";
    out += param.type;
    out += "\"/>\n";
  }
  out +=
      "        </request>\n        <response status=\"200\">\n"
      "          <representation mediaType=\"application/xml\"/>\n"
      "          <representation mediaType=\"text/plain\"/>\n        </response>\n"
      "        <response status=\"204 400 404 413 414 500 503\">\n"
      "          <representation mediaType=\"text/plain\"/>\n        </response>\n"
      "      </method>\n    </resource>\n"
      "    <resource path=\"version\"><method name=\"GET\"><response><representation "
      "mediaType=\"text/plain\"/></response></method></resource>\n"
      "    <resource path=\"catalogs\"><method name=\"GET\"><response><representation "
      "mediaType=\"application/xml\"/></response></method></resource>\n"
      "    <resource path=\"contributors\"><method name=\"GET\"><response><representation "
      "mediaType=\"application/xml\"/></response></method></resource>\n"
      "    <resource path=\"application.wadl\"><method name=\"GET\"><response><representation "
      "mediaType=\"application/xml\"/></response></method></resource>\n"
      "  </resources>\n</application>\n";
  return out;
}

// Builds the page from one version throughout, so the count, dates and serial agree even if a new
// version is installed meanwhile. The names from the configuration are escaped once at the top or
// where used.
std::string homePage(const Service& service, const CatalogVersion& version) {
  std::string name = xmlText(service.config.catalogName);
  // "-" stands for no date in an empty catalog, and the form below tests for it to leave its time
  // fields blank.
  std::string first = "-", last = "-";
  if (!version.entries.empty()) {
    int64_t low = version.entries[version.timeRank(0)].timeMs;
    int64_t high = version.entries[version.timeRank(version.entries.size() - 1)].timeMs;
    // The first ten characters of the time are its date, "2024-05-06" of "2024-05-06T07:08:09Z".
    first = isoTime(low, false).substr(0, 10);
    last = isoTime(high, false).substr(0, 10);
  }
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>" +
      name +
      " — FDSN event service</title>\n"
      "<style>body{font-family:sans-serif;max-width:46em;margin:2em auto}"
      "label{display:inline-block;width:11em}input,select{margin:.15em 0}</style>\n"
      "</head>\n<body>\n<h1>" +
      name +
      "</h1>\n"
      "<p>An FDSN event web service (fdsnws-event " +
      kServiceVersion +
      ") over the catalog "
      "<b>" +
      name + "</b> of <b>" + xmlText(service.config.contributor) +
      "</b>.</p>\n"
      "<table>\n<tr><td>Events</td><td id=\"events\">" +
      std::to_string(version.entries.size()) +
      "</td></tr>\n<tr><td>First date</td><td id=\"first\">" + first +
      "</td></tr>\n<tr><td>Last date</td><td id=\"last\">" + last +
      "</td></tr>\n<tr><td>Catalog last read</td><td id=\"read\">" +
      isoTime(version.readMs, false) + "</td></tr>\n<tr><td>Version read</td><td id=\"version\">" +
      std::to_string(version.serial) +
      "</td></tr>\n</table>\n"
      "<h2>Query</h2>\n"
      "<form id=\"query\" action=\"query\" method=\"get\">\n";
  struct Field {
    const char* name;
    const char* label;
    std::string value;
  };
  // The times span whole days: the last date runs to T23:59:59.9, so an event late on that day is
  // still within the query. The limit of 100 keeps a first try from asking for the whole catalog.
  const Field fields[] = {
      {"starttime", "Start time", first == "-" ? "" : first + "T00:00:00"},
      {"endtime", "End time", last == "-" ? "" : last + "T23:59:59.9"},
      {"minlatitude", "Min. latitude", ""},
      {"maxlatitude", "Max. latitude", ""},
      {"minlongitude", "Min. longitude", ""},
      {"maxlongitude", "Max. longitude", ""},
      {"mindepth", "Min. depth, km", ""},
      {"maxdepth", "Max. depth, km", ""},
      {"minmagnitude", "Min. magnitude", ""},
      {"maxmagnitude", "Max. magnitude", ""},
      {"limit", "Limit", "100"},
  };
  for (const Field& field : fields) {
    out += "<label for=\"";
    out += field.name;
    out += "\">";
    out += field.label;
    out += "</label><input id=\"";
    out += field.name;
    out += "\" name=\"";
    out += field.name;
    out += "\" value=\"" + field.value + "\"><br>\n";
  }
  out +=
      "<label for=\"magnitudetype\">Magnitude type</label><select id=\"magnitudetype\" "
      "name=\"magnitudetype\"><option>MPSP</option><option>K</option></select><br>\n"
      "<label for=\"orderby\">Order</label><select id=\"orderby\" name=\"orderby\">"
      "<option>time</option><option>time-asc</option><option>magnitude</option>"
      "<option>magnitude-asc</option></select><br>\n"
      "<label for=\"format\">Format</label><select id=\"format\" name=\"format\">"
      "<option>xml</option><option>text</option><option>geojson</option><option>csv</option>"
      "<option>kml</option><option>isf</option></select><br>\n"
      "<button type=\"submit\">Query</button>\n</form>\n"
      "<script>\ndocument.getElementById('query').addEventListener('submit', function () {\n"
      "  // An empty field is no parameter: the service refuses an empty value.\n"
      "  for (const input of this.querySelectorAll('input')) input.disabled = input.value === '';\n"
      "  setTimeout(() => { for (const input of this.querySelectorAll('input')) "
      "input.disabled = false; }, 0);\n});\n</script>\n"
      "<p>Also: <a href=\"version\">version</a>, <a "
      "href=\"application.wadl\">application.wadl</a>, "
      "<a href=\"catalogs\">catalogs</a>, <a href=\"contributors\">contributors</a>.</p>\n"
      "</body>\n</html>\n";
  return out;
}

struct QueryParse {
  Query query;
  std::string error;
  uint64_t seen = 0;
  bool failed = false;
};

// Called by the library for each argument, already split and percent-decoded. MHD_NO stops the
// iteration, so `error` keeps the first fault. A name without "=" comes with a null value, taken
// here as empty text.
MHD_Result takeArgument(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto& parse = *static_cast<QueryParse*>(cls);
  if (parse.failed) return MHD_NO;
  if (!takeParameter(parse.query, key ? key : "", value ? value : "", parse.error, parse.seen)) {
    parse.failed = true;
    return MHD_NO;
  }
  return MHD_YES;
}

// The library calls this again and again as the socket takes more. The position it passes is
// ignored, as readAnswer keeps its own place, so the answer can only be read forwards.
ssize_t answerReader(void* cls, uint64_t, char* buffer, size_t size) {
  auto& request = *static_cast<Request*>(cls);
  long count = readAnswer(*request.answer, buffer, size);
  if (count < 0) {
    std::fprintf(stderr, "%s: the private copy of the catalog failed to read again (F%04d)\n",
                 kProgram, request.answer->failure);
    // The status 200 has gone out by now and cannot be changed. Ending with an error closes the
    // connection without the last chunk, so the client can tell the answer is incomplete.
    return MHD_CONTENT_READER_END_WITH_ERROR;
  }
  if (count == 0) return MHD_CONTENT_READER_END_OF_STREAM;
  request.bytes += static_cast<uint64_t>(count);
  return count;
}

// Everything that decides the status is done before the first body byte: parsing, counting, then
// opening the copy. Each failure has its own answer, 400, 204 or 404, 413 and 500, and only after
// them is the body's reader set up.
MHD_Result answerQuery(MHD_Connection* connection, Request& request) {
  Service& service = *request.service;
  QueryParse parse;
  MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, takeArgument, &parse);
  // checkQuery is skipped after a failed parameter, so that its message does not replace the first
  // one.
  if (parse.failed || !checkQuery(parse.query, parse.error))
    return sendError(connection, request, 400, parse.error);
  const Query& query = parse.query;
  if (query.format == Format::isf && service.config.contributor.size() > 9)
    return sendError(connection, request, 400,
                     "format=isf: ISF's author column holds 9 characters, the contributor more");
  // This reference keeps the version alive through the counting and then goes to the answer, so a
  // reload in the middle of a long download does not take its data away.
  std::shared_ptr<const CatalogVersion> version = service.current();
  long bound = service.config.maxEvents;
  Cursor cursor = queryCursor(*version, query, service.config);
  // Counted ahead, since neither "no events" nor "too many" could be said once the body has begun.
  long events = countAnswer(cursor, query, service.config, bound);
  if (events == 0) {
    if (query.noData == 404)
      return sendError(connection, request, 404, "No events match the request");
    return sendText(connection, request, 204, "", nullptr);
  }
  if (events > bound)
    return sendError(connection, request, 413,
                     "The answer would hold more than " + std::to_string(bound) +
                         " events (--max-events): narrow the request or page it with limit "
                         "and offset");
  int error = 0;
  // The version is moved from here on and must not be used again through this variable; `query`
  // and `cursor` still belong to this function.
  request.answer = startAnswer(std::move(version), query, service.config, cursor, events, error);
  if (!request.answer)
    return sendError(connection, request, 500,
                     std::string("The catalog's copy cannot be read: ") + std::strerror(error));
  // The length is unknown until the last event is written, so HTTP/1.1 clients get it in chunks.
  // The callback holds the address of `request`, which is valid because endRequest deletes it only
  // when the library has finished with the request. No free function is given for that reason.
  MHD_Response* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kChunkBytes,
                                                             answerReader, &request, nullptr);
  // A chunked answer to HEAD would still end with its last chunk: unchunked, it has no body.
  if (request.method == "HEAD")
    MHD_set_response_options(response, MHD_RF_HTTP_1_0_COMPATIBLE_STRICT, MHD_RO_END);
  return queue(connection, request, 200, response, contentType(query.format));
}

MHD_Result countHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
  // As sent: "name: value" and CR LF.
  *static_cast<size_t*>(cls) += std::strlen(key ? key : "") + std::strlen(value ? value : "") + 4;
  return MHD_YES;
}

// A sum of the headers' sizes as parsed: "Host: abc" counts 4 + 3 + 4 = 11 bytes, the last 4 for
// the colon, the blank and the line's end.
size_t headerBytes(MHD_Connection* connection) {
  size_t bytes = 0;
  MHD_get_connection_values(connection, MHD_HEADER_KIND, countHeader, &bytes);
  return bytes;
}

// Called several times for one request: with its headers, for each piece of a body, and once more
// at the end. The checks run from the general to the particular, method, target length, header
// size, path, and the first that fails gives the answer. Only then does the last part of the path
// choose what is served.
MHD_Result handle(void* cls, MHD_Connection* connection, const char* url, const char* method,
                  const char* protocol, const char*, size_t* uploadSize, void** context) {
  auto* request = static_cast<Request*>(*context);
  // The context is the Request from beginRequest; without one, MHD_NO makes the library close the
  // connection.
  if (!request) return MHD_NO;
  if (request->answered) {
    *uploadSize = 0;  // a body after an answer is dropped
    return MHD_YES;
  }
  // Without a body, the answer waits for the call after the headers': one queued with them
  // closes the connection (Connection: close), and the client's next request needs a new one.
  if (!request->headersSeen) {
    request->headersSeen = true;
    // Either header announces a body. Such a request is answered at once, and what follows is
    // dropped by the branch above instead of being collected.
    if (!MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH) &&
        !MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                     MHD_HTTP_HEADER_TRANSFER_ENCODING))
      return MHD_YES;
  }
  (void)cls;
  request->method = method;
  request->protocol = protocol;
  Service& service = *request->service;
  // The request has come whole as far as it matters, so the watchdog must leave the connection
  // alone until endRequest.
  setAnswering(service.daemon, connection, true);
  std::string_view path = url;
  std::string_view verb = method;
  if (verb != "GET" && verb != "HEAD")
    return sendError(connection, *request, 405, "Only GET and HEAD are served");
  // Measured on the target as sent: decoding makes it shorter, "%20" from three bytes to one.
  if (request->target.size() > kMaxTarget)
    return sendError(connection, *request, 414,
                     "The request's path and query hold more than 8192 bytes");
  if (headerBytes(connection) > kMaxHeaders)
    return sendError(connection, *request, 431, "The request's headers hold more than 16384 bytes");
  // The path as sent: an encoded NUL would end the decoded one early.
  std::string_view sent = std::string_view(request->target).substr(0, request->target.find('?'));
  bool nul = sent.find("%00") != std::string_view::npos;
  // The base is also taken without its final slash: "/fdsnws/event/1" is 15 characters against 16.
  // "/fdsnws/event/10" is refused, as its last character differs.
  if (nul || (path.substr(0, kBase.size()) != kBase && path != kBase.substr(0, kBase.size() - 1)))
    return sendError(connection, *request, 404, "Not a path of this service");
  // The rest of the path must match a name exactly: ".../1/query" gives "query", but
  // ".../1/query/" gives "query/" and ends in 404. Both forms of the base give an empty rest, the
  // home page.
  std::string_view leaf = path.size() > kBase.size() ? path.substr(kBase.size()) : "";
  if (leaf == "query") return answerQuery(connection, *request);
  if (leaf == "version")
    return sendText(connection, *request, 200, kServiceVersion, "text/plain; charset=utf-8");
  if (leaf == "application.wadl")
    return sendText(connection, *request, 200,
                    wadl("http://" + hostOf(connection, service) + std::string(kBase)),
                    "application/xml; charset=utf-8");
  if (leaf == "catalogs")
    return sendText(connection, *request, 200,
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Catalogs><Catalog>" +
                        xmlText(service.config.catalogName) + "</Catalog></Catalogs>\n",
                    kXml);
  if (leaf == "contributors")
    return sendText(connection, *request, 200,
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Contributors><Contributor>" +
                        xmlText(service.config.contributor) + "</Contributor></Contributors>\n",
                    kXml);
  if (leaf.empty())
    return sendText(connection, *request, 200, homePage(service, *service.current()),
                    "text/html; charset=utf-8");
  return sendError(connection, *request, 404, "Not a path of this service");
}

// Runs when the request line is read, before the headers, so the log has the target undecoded and
// the time counts from there. The pointer returned becomes the `context` that handle and
// endRequest are given.
void* beginRequest(void* cls, const char* uri, MHD_Connection*) {
  auto* service = static_cast<Service*>(cls);
  auto* request = new Request;
  request->service = service;
  request->started = std::chrono::steady_clock::now();
  request->target = uri ? uri : "";
  service->inFlight.fetch_add(1);
  return request;
}

// The one place where a Request ends, whether answered, cut off or never answered. It logs first,
// then frees, then restarts the connection's deadline, and lowers `inFlight` last, so that
// stopService does not see 0 while this work is still going on.
void endRequest(void* cls, MHD_Connection* connection, void** context,
                MHD_RequestTerminationCode code) {
  auto* service = static_cast<Service*>(cls);
  auto* request = static_cast<Request*>(*context);
  if (!request) return;
  *context = nullptr;
  double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - request->started)
          .count();
  // Room for the longest IPv6 text and ":65535". The "-" stays when the library has no address to
  // give.
  char client[INET6_ADDRSTRLEN + 8] = "-";
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info && info->client_addr) {
    const sockaddr* address = info->client_addr;
    char host[INET6_ADDRSTRLEN] = "";
    uint16_t port = 0;
    if (address->sa_family == AF_INET) {
      auto* in = reinterpret_cast<const sockaddr_in*>(address);
      inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
      port = ntohs(in->sin_port);
    } else if (address->sa_family == AF_INET6) {
      auto* in = reinterpret_cast<const sockaddr_in6*>(address);
      inet_ntop(AF_INET6, &in->sin6_addr, host, sizeof host);
      port = ntohs(in->sin6_port);
    }
    std::snprintf(client, sizeof client, "%s:%u", host, port);
  }
  // "-" when the request ended before an answer was queued, for example when the client hung up
  // during its headers.
  std::string status = request->status ? std::to_string(request->status) : "-";
  // An answer cut short shows as such.
  const char* cut = code == MHD_REQUEST_TERMINATED_COMPLETED_OK || !request->answered ? "" : " cut";
  char figures[64];
  std::snprintf(figures, sizeof figures, "%llu %.3fms",
                static_cast<unsigned long long>(request->bytes), ms);
  std::string line = isoTime(nowMs(), true) + " " + client + " \"" +
                     printable(request->method.empty() ? "-" : request->method) + " " +
                     printable(request->target) + " " +
                     printable(request->protocol.empty() ? "-" : request->protocol) + "\" " +
                     status + " " + figures + cut + "\n";
  // One write a line, beside no lock that the answering threads would queue on: whole
  // lines in the journal's pipe.
  for (size_t done = 0; done < line.size();) {
    // Goes past stdio and its lock. A short write goes on from where it stopped and an interrupted
    // one is repeated; another error gives the line up, since logging must not hold a thread.
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The answer's own descriptor of the copy goes with it: one kept per answer ran out.
  if (request->answer) closeReader(request->answer->reader);
  delete request;
  setAnswering(service->daemon, connection, false);
  service->inFlight.fetch_sub(1);
}

}  // namespace

// Returns null with `error` set when the address cannot be resolved or bound, with nothing left
// behind. Otherwise the caller owns the result and ends it with stopService.
ServiceDaemon* startService(Service& service, const std::string& host, uint16_t port,
                            std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string portText = std::to_string(port);
  if (int status = getaddrinfo(host.c_str(), portText.c_str(), &hints, &found)) {
    error = host + ": " + gai_strerror(status);
    return nullptr;
  }
  sockaddr_storage address{};
  // Copied before freeaddrinfo releases the list. Only the first address found is used, so a host
  // name with several is served on one of them.
  std::memcpy(&address, found->ai_addr, found->ai_addrlen);
  bool v6 = found->ai_family == AF_INET6;
  // The address as bound, in digits, for the listening line and the WADL's base.
  char numeric[NI_MAXHOST] = "";
  if (getnameinfo(found->ai_addr, found->ai_addrlen, numeric, sizeof numeric, nullptr, 0,
                  NI_NUMERICHOST) != 0)
    std::snprintf(numeric, sizeof numeric, "%s", host.c_str());
  freeaddrinfo(found);
  // One thread a processor: answering is work for the processor, not waiting.
  unsigned threads = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when it cannot tell; that too becomes 2, so one long answer
  // does not hold up the whole service.
  threads = threads < 2 ? 2 : threads > kThreadsMost ? kThreadsMost : threads;
  unsigned flags =
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC | (v6 ? MHD_USE_IPv6 : 0);
  auto* state = new ServiceDaemon;
  // Set before the daemon starts: its threads may call handle before MHD_start_daemon has returned
  // here.
  service.daemon = state;
  // The options are variadic, so the compiler does not check them: each must be followed by
  // arguments of the number and type the library reads, and MHD_OPTION_END must close the list.
  // MHD_USE_ITC above lets other threads wake the polling ones, which quiescing the daemon relies
  // on.
  MHD_Daemon* daemon = MHD_start_daemon(
      flags, port, nullptr, nullptr, handle, &service, MHD_OPTION_SOCK_ADDR,
      reinterpret_cast<sockaddr*>(&address), MHD_OPTION_THREAD_POOL_SIZE, threads,
      MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit, MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_LISTEN_BACKLOG_SIZE, 512u,
      MHD_OPTION_URI_LOG_CALLBACK, beginRequest, &service, MHD_OPTION_NOTIFY_COMPLETED, endRequest,
      &service, MHD_OPTION_NOTIFY_CONNECTION, notifyConnection, state, MHD_OPTION_END);
  if (!daemon) {
    error = "cannot listen on " + host + ":" + portText + ": " + std::strerror(errno);
    service.daemon = nullptr;
    // Can be deleted at once: the watchdog has not been started, and destroying a running
    // std::thread would end the process.
    delete state;
    return nullptr;
  }
  state->daemon = daemon;
  state->watchdog = std::thread(watch, state);
  // With port 0 the system picks a free one; asking the daemon gives the real number for the
  // listening line.
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
  service.port = info ? info->port : port;
  // Brackets keep an IPv6 address apart from the port in a URL: "[::1]:8080".
  service.listenHost = v6 ? "[" + std::string(numeric) + "]" : std::string(numeric);
  return state;
}

// Stops in steps: no new connections, a wait for the requests under way, then the watchdog, then
// the library. Requests still running after `graceMs` are cut off by MHD_stop_daemon.
void stopService(ServiceDaemon* daemon, Service& service, int graceMs) {
  MHD_socket listener = MHD_quiesce_daemon(daemon->daemon);
  // Quiescing hands the listening socket back to the caller, who has to close it; until then the
  // system would go on queueing clients nobody accepts.
  if (listener != MHD_INVALID_SOCKET) ::close(listener);
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
  while (service.inFlight.load() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  {
    std::lock_guard<std::mutex> hold(daemon->lock);
    // Set under the lock, so the watchdog cannot test the flag and then miss the wake-up between
    // the test and its wait.
    daemon->stopping = true;
  }
  daemon->wake.notify_all();
  daemon->watchdog.join();
  // Joins the library's threads and may still run endRequest and notifyConnection for what is
  // left. Both use this object through the service or their argument, so it is cleared and deleted
  // only afterwards.
  MHD_stop_daemon(daemon->daemon);
  service.daemon = nullptr;
  delete daemon;
}

}  // namespace zumar::serve
