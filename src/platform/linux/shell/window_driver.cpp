/*
 * Runs a Unix-socket server on the GLib main loop through which this user's own processes drive
 * the page. Each accepted connection reads LF-ended lines and turns each one into either a
 * JavaScript evaluation or a bridge command run inside the page through WebViewHost, then writes
 * the answer lines tagged with the caller's id. Driver owns the listening service and a map of
 * connections keyed by a rising number, while each Connection points back at it only weakly.
 * Channel records come back through the "driver:progress" command, which carries the connection
 * number and call id so Driver can route them. Application events are posted to the main thread
 * and broadcast to every connection.
 */
#include "platform/linux/shell/window_driver.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <string>
#include <utility>

#include "base/json/strict.h"
#include "base/log/log.h"
#include "platform/linux/shell/driver_socket.h"

namespace quillmor::platform::linux_os::shell {

namespace {

// Calls a command through the page's bridge, as a screen of the page would; a channel argument
// becomes a channel of the page whose records come back through "driver:progress" before the
// answer is returned.
constexpr std::string_view kCallBody = R"js(
const bridge = window.__QUILLMOR__;
if (!bridge) throw new Error("the page has no bridge");
const parsed = JSON.parse(args);
const relays = [];
for (const key of Object.keys(parsed)) {
  const value = parsed[key];
  if (value && typeof value === "object" && !Array.isArray(value) && Object.keys(value).length === 1 &&
      value.$channel === true) {
    parsed[key] = new bridge.Channel((record) => {
      relays.push(bridge.invoke("driver:progress", { connection: Number(connection), call, record }));
    });
  }
}
let outcome;
try {
  const value = await bridge.invoke(name, parsed);
  outcome = { ok: value === undefined ? null : value };
} catch (error) {
  outcome = { err: error instanceof Error ? String(error.message) : error === undefined ? null : error };
}
await Promise.allSettled(relays);
return outcome;
)js";

// Turns CR and LF into spaces so a multi-line page message cannot split one answer into extra
// protocol lines; for example, "a\nb" is written as "a b".
std::string one_line(std::string text) {
  for (auto& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

std::string json_string(const std::string& text) {
  // Invalid UTF-8 bytes are replaced rather than making dump throw.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

class Driver;

// Reads one line at a time, issuing the next asynchronous read only after the previous line was
// handled. Queues output so that only one write is ever in flight.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::weak_ptr<Driver> driver, GSocketConnection* socket, std::uint64_t number)
      : driver_(std::move(driver)), socket_(G_SOCKET_CONNECTION(g_object_ref(socket))), number_(number) {
    input_ = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(socket_)));
    // Only LF ends a line, so a CR sent before it stays at the end of the text.
    g_data_input_stream_set_newline_type(input_, G_DATA_STREAM_NEWLINE_TYPE_LF);
    cancel_ = g_cancellable_new();
  }
  ~Connection() {
    // Cancelling makes a pending read finish with an error. Its callback then finds the weak
    // pointer expired and only frees it. A pending write holds a strong reference, so no write is
    // still running here.
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
    g_object_unref(input_);
    g_io_stream_close(G_IO_STREAM(socket_), nullptr, nullptr);
    g_object_unref(socket_);
  }

  std::uint64_t number() const { return number_; }
  void read_next();
  void write_line(std::string line);

 private:
  static void on_line(GObject* source, GAsyncResult* result, gpointer data);
  static void on_written(GObject* source, GAsyncResult* result, gpointer data);
  void write_next();
  void handle(const std::string& line);
  void closed();

  std::weak_ptr<Driver> driver_;
  GSocketConnection* socket_;
  GDataInputStream* input_;
  GCancellable* cancel_;
  const std::uint64_t number_;
  // Each queued line already ends in "\n"; the front element is the one being written while
  // writing_ is true.
  std::deque<std::string> output_;
  bool writing_ = false;
};

class Driver : public std::enable_shared_from_this<Driver> {
 public:
  Driver(std::shared_ptr<GtkApp> app, std::shared_ptr<WebViewHost> host)
      : app_(std::move(app)), host_(std::move(host)) {}
  ~Driver() {
    if (service_) {
      g_socket_service_stop(service_);
      g_socket_listener_close(G_SOCKET_LISTENER(service_));
      g_object_unref(service_);
    }
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove(path_, ignored);
  }

  bool listen();
  WebViewHost& host() { return *host_; }
  // The connection object lives on until a pending write callback drops its own strong reference.
  void forget(std::uint64_t number) { connections_.erase(number); }
  std::shared_ptr<Connection> connection(std::uint64_t number) {
    auto it = connections_.find(number);
    return it == connections_.end() ? nullptr : it->second;
  }
  void broadcast(const std::string& line) {
    for (auto& [number, connection] : connections_) connection->write_line(line);
  }

 private:
  static gboolean on_incoming(GSocketService*, GSocketConnection* socket, GObject*, gpointer data);
  void progress(const bridge::Call& call);

  std::shared_ptr<GtkApp> app_;
  std::shared_ptr<WebViewHost> host_;
  GSocketService* service_ = nullptr;
  std::filesystem::path path_;
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections_;
  // Starts at 1 and only grows, so a number is never reused for a later connection.
  std::uint64_t next_connection_ = 1;
};

void Connection::read_next() {
  // The heap copy of the weak pointer is freed in on_line; being weak, it lets the connection die
  // while a read is pending.
  g_data_input_stream_read_line_async(input_, G_PRIORITY_DEFAULT, cancel_, &Connection::on_line,
                                      new std::weak_ptr<Connection>(weak_from_this()));
}

void Connection::on_line(GObject* source, GAsyncResult* result, gpointer data) {
  // Taking ownership first frees the weak pointer on every return path.
  std::unique_ptr<std::weak_ptr<Connection>> weak(static_cast<std::weak_ptr<Connection>*>(data));
  GError* error = nullptr;
  gsize length = 0;
  gchar* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, &error);
  auto self = weak->lock();
  // A null line means end of stream, a read error or cancellation; the connection then removes
  // itself from the driver.
  if (!line) {
    g_clear_error(&error);
    if (self) self->closed();
    return;
  }
  std::string text(line, length);
  g_free(line);
  if (!self) return;
  // Empty lines are skipped, but reading continues.
  if (!text.empty()) self->handle(text);
  self->read_next();
}

void Connection::closed() {
  if (auto driver = driver_.lock()) driver->forget(number_);
}

void Connection::write_line(std::string line) {
  output_.push_back(std::move(line) + "\n");
  if (!writing_) write_next();
}

void Connection::write_next() {
  if (output_.empty()) {
    writing_ = false;
    return;
  }
  writing_ = true;
  const std::string& next = output_.front();
  // The buffer points into the deque's front element, which is popped only in on_written. Because
  // push_back on a deque keeps references to existing elements valid, queuing more lines does not
  // move it. The strong pointer in the callback data keeps the connection alive until the write
  // ends.
  g_output_stream_write_all_async(g_io_stream_get_output_stream(G_IO_STREAM(socket_)), next.data(), next.size(),
                                  G_PRIORITY_DEFAULT, cancel_, &Connection::on_written,
                                  new std::shared_ptr<Connection>(shared_from_this()));
}

void Connection::on_written(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<Connection>> self(static_cast<std::shared_ptr<Connection>*>(data));
  GError* error = nullptr;
  if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, &error)) {
    // After a failed write the whole queue is dropped and writing_ cleared, so a later write_line
    // starts a fresh write.
    g_clear_error(&error);
    (*self)->output_.clear();
    (*self)->writing_ = false;
    return;
  }
  (*self)->output_.pop_front();
  (*self)->write_next();
}

// Splits at the first two spaces. "7 eval 1+1" gives id "7", name "eval" and args "1+1", while "7
// open" gives empty args that become "{}". A bare "7" has no name and gets an error answer.
void Connection::handle(const std::string& line) {
  auto driver = driver_.lock();
  if (!driver) return;
  const auto space = line.find(' ');
  const std::string id = line.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  const auto name_end = rest.find(' ');
  const std::string name = rest.substr(0, name_end);
  std::string args = name_end == std::string::npos ? "" : rest.substr(name_end + 1);
  if (id.empty() || name.empty()) {
    write_line(id + " err " + json_string("malformed line: <id> <command> <json-args> or <id> eval <js>"));
    return;
  }
  std::weak_ptr<Connection> weak = weak_from_this();
  if (name == "eval") {
    // The newline before ")" keeps a trailing // comment in the expression from swallowing the
    // parenthesis. The result text is sent as is, on one line, without JSON quoting.
    driver->host().call("return (" + args + "\n);", {}, [weak, id](WebViewHost::ScriptResult result) {
      if (auto self = weak.lock()) self->write_line(id + (result.ok ? " ok " : " err ") + one_line(result.text));
    });
    return;
  }
  if (args.empty()) args = "{}";
  // Only checks that args form an object; the page receives the original text and parses it again
  // itself.
  auto parsed = json::parse(args);
  if (!parsed || !parsed->is_object()) {
    write_line(id + " err " + json_string("the arguments are not a JSON object"));
    return;
  }
  driver->host().call(std::string(kCallBody),
                      {{"name", name}, {"args", args}, {"call", id}, {"connection", std::to_string(number_)}},
                      [weak, id](WebViewHost::ScriptResult result) {
                        auto self = weak.lock();
                        if (!self) return;
                        if (!result.ok) {
                          self->write_line(id + " err " + json_string(one_line(result.text)));
                          return;
                        }
                        // Parsing without exceptions yields a discarded value on bad text, which
                        // falls through to the final error branch.
                        auto outcome = nlohmann::json::parse(result.text, nullptr, false);
                        if (outcome.is_object() && outcome.contains("ok")) {
                          self->write_line(id + " ok " + outcome["ok"].dump());
                        } else if (outcome.is_object() && outcome.contains("err")) {
                          self->write_line(id + " err " + outcome["err"].dump());
                        } else {
                          self->write_line(id + " err " + json_string("the page answered " + one_line(result.text)));
                        }
                      });
}

bool Driver::listen() {
  // Removes any leftover file at the path first, because binding fails while a file exists there.
  path_ = window_driver_socket();
  std::error_code ignored;
  // A socket left by a launcher that ended without cleaning up; the single-instance guard already
  // made sure that no other launcher of this user runs.
  std::filesystem::remove(path_, ignored);
  service_ = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(path_.c_str());
  GError* error = nullptr;
  const bool added = g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                                   G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
  g_object_unref(address);
  if (!added) {
    log::line(log::concat("window driver: cannot listen on ", path_.string(), ": ", error ? error->message : "?"));
    g_clear_error(&error);
    // Clearing the path stops the destructor from deleting a file this driver never created.
    path_.clear();
    return false;
  }
  // The signal carries the raw Driver pointer; the destructor stops and releases the service
  // before the Driver is gone.
  g_signal_connect(service_, "incoming", G_CALLBACK(&Driver::on_incoming), this);
  g_socket_service_start(service_);

  // The page's channel relays call this command; the weak capture turns a call after the driver is
  // released into a no-op.
  host_->bridge()->add_ungranted_command("driver:progress", [weak = weak_from_this()](const bridge::Call& call) {
    if (auto self = weak.lock()) self->progress(call);
  });
  app_->observe_events([weak = weak_from_this(), app = std::weak_ptr<GtkApp>(app_)](
                           std::string_view event, const nlohmann::ordered_json& payload) {
    // Events may come from any thread; the connections live on the main thread.
    auto line = "event " + std::string(event) + " " +
                payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    if (auto a = app.lock()) {
      a->post_to_main([weak, line = std::move(line)] {
        if (auto self = weak.lock()) self->broadcast(line);
      });
    }
  });
  return true;
}

gboolean Driver::on_incoming(GSocketService*, GSocketConnection* socket, GObject*, gpointer data) {
  auto* self = static_cast<Driver*>(data);
  // Only this user's own processes may drive the window.
  GCredentials* peer = g_socket_get_credentials(g_socket_connection_get_socket(socket), nullptr);
  // Missing credentials count as another user.
  const bool same_user = peer && g_credentials_get_unix_user(peer, nullptr) == getuid();
  if (peer) g_object_unref(peer);
  if (!same_user) {
    log::line("window driver: refused a connection of another user");
    // The refused socket is not kept, so it is closed once the service lets it go.
    return TRUE;
  }
  const auto number = self->next_connection_++;
  auto connection = std::make_shared<Connection>(self->weak_from_this(), socket, number);
  self->connections_.emplace(number, connection);
  connection->read_next();
  return TRUE;
}

void Driver::progress(const bridge::Call& call) {
  const auto& args = call.args;
  const auto number = args.find("connection");
  const auto id = args.find("call");
  const auto record = args.find("record");
  // A record for a malformed call, or for a connection that has since closed, is dropped silently.
  if (number != args.end() && number->is_number_unsigned() && id != args.end() && id->is_string() &&
      record != args.end()) {
    if (auto connection = this->connection(number->get<std::uint64_t>())) {
      connection->write_line(id->get<std::string>() + " progress " + record->dump());
    }
  }
  // Always resolves with null, so the page's relay promises settle and the command's final answer
  // is not held back.
  call.outbox->resolve(call.id, "null");
}

}  // namespace

// The driver is handed out as an opaque pointer; releasing it stops listening and removes the
// socket file.
std::shared_ptr<void> start_window_driver(std::shared_ptr<GtkApp> app, std::shared_ptr<WebViewHost> host) {
  auto driver = std::make_shared<Driver>(std::move(app), std::move(host));
  if (!driver->listen()) return nullptr;
  return driver;
}

}  // namespace quillmor::platform::linux_os::shell
