/*
 * Starts a private D-Bus session bus for the test process and puts on it either
 * gnome-keyring-daemon or a peer that owns the Secret Service's name and drops every call.
 * Children are started by fork and exec with output discarded and are tied to this process's life.
 * Readiness is polled with a bounded wait: first the shared GLib session connection, then
 * ownership of the service name. Each service's destructor waits until the name is free again, so
 * the next test can claim it.
 */
#include "support/secret_service.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <thread>
#include <vector>

#include <gio/gio.h>

namespace quillmor::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kGenerousWait = 20s;

// Tries each PATH entry in order ("/a:/b" tries /a/name, then /b/name) and returns the first
// executable; an empty path when none is found.
std::filesystem::path find_program(const char* name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (true) {
    auto colon = rest.find(':');
    std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

// Starts `program` with `args`, standard input from `stdin_fd` (or /dev/null) and its output
// thrown away. With `environment` the child gets exactly that; otherwise this process's. The
// child is told to end when this process ends, so a failed test leaves no daemon behind.
pid_t spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
            const std::vector<std::string>* environment, int stdin_fd = -1) {
  // argv and envp need non-const char*, so the strings are copied and the arrays built before the
  // fork; the copies outlive the exec attempt in the child.
  std::vector<char*> argv;
  std::string program_text = program.string();
  argv.push_back(program_text.data());
  std::vector<std::string> arg_copies = args;
  for (auto& arg : arg_copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copies = environment ? *environment : std::vector<std::string>{};
  std::vector<char*> envp;
  for (auto& entry : env_copies) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const pid_t parent = ::getpid();

  // The parent returns the child's pid; a failed fork returns -1, which `stop` ignores.
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // Only async-signal-safe calls from here on.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The parent may have ended before prctl took effect; then no signal would ever come, so the
  // child quits.
  if (::getppid() != parent) ::_exit(127);
  // Descriptor 0 is replaced by the given input or /dev/null, 1 and 2 by /dev/null; close_range
  // then closes everything above 2, the opened /dev/null and any inherited descriptors included.
  const int null_fd = ::open("/dev/null", O_RDWR);
  ::dup2(stdin_fd >= 0 ? stdin_fd : null_fd, 0);
  ::dup2(null_fd, 1);
  ::dup2(null_fd, 2);
  ::close_range(3, ~0U, 0);
  // execve gives the child exactly `environment`; execv passes on this process's environment,
  // including the bus address set by `get`.
  if (environment) {
    ::execve(argv[0], argv.data(), envp.data());
  } else {
    ::execv(argv[0], argv.data());
  }
  ::_exit(127);
}

// Waits for the child to end, so it is reaped and leaves no zombie.
void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// Polls every 20 ms for at most 20 seconds; true as soon as `condition` holds.
template <class Condition>
bool wait_until(Condition condition) {
  const auto give_up = std::chrono::steady_clock::now() + kGenerousWait;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

void set_why(std::string* why, std::string text) {
  if (why) *why = std::move(text);
}

// Only a bus of its own: no activatable services (the machine's session configuration would
// start the real keyring on the first call), anybody may own any name.
std::string bus_configuration(const std::filesystem::path& socket) {
  // Listens only on the socket in the bus's own folder and allows any name to be owned.
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <listen>unix:path=" +
         socket.string() +
         "</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

// Registered as a GDBus filter: returning null for an incoming method call drops it, so callers
// never get a reply, and the filter must release the reference it was given. Outgoing messages and
// signals pass unchanged.
GDBusMessage* drop_incoming_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    g_object_unref(message);
    return nullptr;
  }
  return message;
}

}  // namespace

PrivateSessionBus* PrivateSessionBus::get(std::string* why) {
  // One bus for the whole test process: GLib keeps one session connection per process.
  static std::unique_ptr<PrivateSessionBus> bus = [why]() -> std::unique_ptr<PrivateSessionBus> {
    // `why` is filled only during the first call, which runs this initializer.
    const auto daemon = find_program("dbus-daemon");
    if (daemon.empty()) {
      set_why(why, "dbus-daemon is not installed");
      return nullptr;
    }
    // The constructor is private, so make_unique cannot be used.
    std::unique_ptr<PrivateSessionBus> created(new PrivateSessionBus);
    const auto socket = created->directory_ / "bus";
    const auto config = created->directory_ / "bus.conf";
    std::ofstream(config) << bus_configuration(socket);
    created->address_ = "unix:path=" + socket.string();
    // The bus address is set in this process's environment only after spawning, so the daemon gets
    // the environment as it was before.
    created->daemon_ = spawn(daemon, {"--nofork", "--nosyslog", "--config-file=" + config.string()}, nullptr);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", created->address_.c_str(), 1);
    GError* error = nullptr;
    // Polled because the daemon may not have created its socket yet; only the last attempt's error
    // is kept.
    wait_until([&] {
      g_clear_error(&error);
      created->shared_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
      return created->shared_ != nullptr;
    });
    if (!created->shared_) {
      set_why(why, std::string("cannot connect to the private bus: ") + (error ? error->message : "?"));
      g_clear_error(&error);
      return nullptr;
    }
    // The bus goes away when this process ends; that must not end the process first.
    g_dbus_connection_set_exit_on_close(created->shared_, FALSE);
    return created;
  }();
  // A failed start is remembered as null; later calls get this generic reason instead of the first
  // one.
  if (!bus && why && why->empty()) *why = "the private bus could not be started";
  return bus.get();
}

PrivateSessionBus::~PrivateSessionBus() {
  if (shared_) {
    g_dbus_connection_close_sync(shared_, nullptr, nullptr);
    g_object_unref(shared_);
  }
  stop(daemon_);
}

// Asks the bus daemon over the shared connection; a failed call counts as not owned.
bool PrivateSessionBus::has_owner(std::string_view name) const {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(shared_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", std::string(name).c_str()), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

bool PrivateSessionBus::wait_for_owner(std::string_view name, bool owned) const {
  return wait_until([&] { return has_owner(name) == owned; });
}

std::unique_ptr<KeyringDaemon> KeyringDaemon::start(PrivateSessionBus& bus, const std::filesystem::path& home,
                                                    std::string* why) {
  const auto program = find_program("gnome-keyring-daemon");
  if (program.empty()) {
    set_why(why, "gnome-keyring-daemon is not installed");
    return nullptr;
  }
  // The private bus is shared by the whole process, so a name left behind by an earlier service
  // would clash.
  if (bus.has_owner(kSecretServiceName)) {
    set_why(why, "the Secret Service's name is taken");
    return nullptr;
  }
  std::filesystem::create_directories(home / "data");
  std::filesystem::create_directories(home / "run");
  // The runtime folder is made owner-only, the mode XDG_RUNTIME_DIR is expected to have.
  std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
  const std::vector<std::string> environment = {
      "HOME=" + home.string(),
      "XDG_DATA_HOME=" + (home / "data").string(),
      "XDG_RUNTIME_DIR=" + (home / "run").string(),
      "DBUS_SESSION_BUS_ADDRESS=" + bus.address(),
      "PATH=/usr/bin:/bin",
  };
  // The password reaches the daemon on its standard input. Both ends are close-on-exec; dup2 onto
  // descriptor 0 gives the child a copy without that flag.
  int password[2];
  if (::pipe2(password, O_CLOEXEC) != 0) {
    set_why(why, "pipe failed");
    return nullptr;
  }
  const pid_t pid = spawn(program, {"--unlock", "--foreground", "--components=secrets"}, &environment, password[0]);
  ::close(password[0]);
  // --unlock reads the login keyring's password up to the end of its input.
  constexpr std::string_view keyring_password = "quillmor-test";
  // Closing the write end ends the daemon's input, which is what --unlock reads up to.
  [[maybe_unused]] auto written = ::write(password[1], keyring_password.data(), keyring_password.size());
  ::close(password[1]);
  // Created before the wait, so on failure its destructor stops the child.
  std::unique_ptr<KeyringDaemon> daemon(new KeyringDaemon(bus, pid));
  if (!bus.wait_for_owner(kSecretServiceName, true)) {
    set_why(why, "gnome-keyring-daemon did not take the Secret Service's name");
    return nullptr;
  }
  return daemon;
}

KeyringDaemon::~KeyringDaemon() {
  stop(pid_);
  // Waits until the name is released, so the next test can start a service.
  bus_.wait_for_owner(kSecretServiceName, false);
}

std::unique_ptr<SilentSecretService> SilentSecretService::start(PrivateSessionBus& bus, std::string* why) {
  GError* error = nullptr;
  // A connection of its own, separate from the shared one, so closing it in the destructor
  // releases the name.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      bus.address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!connection) {
    set_why(why, std::string("cannot connect: ") + error->message);
    g_clear_error(&error);
    return nullptr;
  }
  // Owned from here on, so every failure below closes the connection in the destructor.
  std::unique_ptr<SilentSecretService> peer(new SilentSecretService(bus, connection));
  // Added before the name is requested, so no call can arrive unfiltered.
  g_dbus_connection_add_filter(connection, drop_incoming_calls, nullptr, nullptr);
  // DO_NOT_QUEUE: fail at once rather than wait in line if the name has an owner.
  constexpr guint32 do_not_queue = 4;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", std::string(kSecretServiceName).c_str(), do_not_queue), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!reply) {
    set_why(why, std::string("RequestName failed: ") + error->message);
    g_clear_error(&error);
    return nullptr;
  }
  guint32 outcome = 0;
  g_variant_get(reply, "(u)", &outcome);
  g_variant_unref(reply);
  // The reply meaning this connection became the primary owner.
  constexpr guint32 primary_owner = 1;
  if (outcome != primary_owner) {
    set_why(why, "the Secret Service's name is taken");
    return nullptr;
  }
  return peer;
}

SilentSecretService::~SilentSecretService() {
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
  // Closing the connection releases the name; waiting for that keeps tests from racing the next
  // owner.
  bus_.wait_for_owner(kSecretServiceName, false);
}

}  // namespace quillmor::testing
