// The credential store on Linux: items of the Secret Service (GNOME Keyring, KWallet, ...) on
// the user's session bus, through libsecret.
//
// libsecret's own blocking calls wait without a limit, and a locked collection makes them wait
// for the user at a prompt. So every call here runs libsecret's asynchronous operations on a
// main context of its own, which only this call iterates, with one cancellable for all its steps
// and a timer that cancels them at the time limit. A step that still has not finished a short
// grace period later is abandoned: the thread is free at once, and its completion state is
// counted by references, so a late callback (which can still run while the call cleans up its
// context, never after) only writes into state that is still alive and no longer read.

#include "platform/credentials.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "base/log/log.h"

namespace quillmor::platform {
namespace {

using std::chrono::milliseconds;

// How long a cancelled step may take to report its cancellation before it is abandoned.
constexpr milliseconds kCancelGrace{1'000};

// The schema name is matched as well, so an item that another program gave the same two
// attributes is not taken for ours.
const SecretSchema kItemSchema = {
    "com.quillmor.launcher.Credential",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

struct ObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct TableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;

struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// The completion of one asynchronous step, shared by the waiting call and the step's callback.
struct Pending {
  std::atomic<int> references{2};
  bool finished = false;
  GAsyncResult* result = nullptr;
};

void release(Pending* pending) {
  if (pending->references.fetch_sub(1) != 1) return;
  if (pending->result) g_object_unref(pending->result);
  delete pending;
}

void on_step_finished(GObject*, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  pending->result = G_ASYNC_RESULT(g_object_ref(result));
  pending->finished = true;
  release(pending);
}

// One call of the store on the calling thread.
class Call {
 public:
  explicit Call(milliseconds limit) : limit_(limit), context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
    g_main_context_push_thread_default(context_);
    limit_timer_ = attach_timer(limit, &Call::on_limit);
  }

  ~Call() {
    destroy(limit_timer_);
    destroy(grace_timer_);
    // Let GLib finish what the call's objects left queued (signal unsubscriptions, closing).
    for (int i = 0; i < 64 && g_main_context_iteration(context_, FALSE); ++i) {
    }
    g_main_context_pop_thread_default(context_);
    g_object_unref(cancellable_);
    g_main_context_unref(context_);
  }

  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // Starts one asynchronous step, `start(cancellable, callback, data)`, and waits for its result.
  // Null when the step was abandoned after the time limit.
  template <class Start>
  ObjectPtr<GAsyncResult> step(Start start) {
    auto* pending = new Pending;
    start(cancellable_, &on_step_finished, static_cast<gpointer>(pending));
    while (!pending->finished && !given_up_) g_main_context_iteration(context_, TRUE);
    ObjectPtr<GAsyncResult> result;
    if (pending->finished) result.reset(std::exchange(pending->result, nullptr));
    release(pending);
    return result;
  }

  // The failure of a step: abandoned (null result) or finished with `error`.
  CredentialError failure(GError* error) const {
    if (timed_out_ || !error) {
      return {log::concat("the Secret Service did not answer within ", limit_.count(), " ms")};
    }
    return {log::concat("Secret Service: ", error->message)};
  }

 private:
  GSource* attach_timer(milliseconds delay, GSourceFunc fire) {
    GSource* timer = g_timeout_source_new(static_cast<guint>(std::max<milliseconds::rep>(delay.count(), 0)));
    g_source_set_callback(timer, fire, this, nullptr);
    g_source_attach(timer, context_);
    return timer;
  }

  static void destroy(GSource* source) {
    if (!source) return;
    g_source_destroy(source);
    g_source_unref(source);
  }

  static gboolean on_limit(gpointer data) {
    auto* self = static_cast<Call*>(data);
    self->timed_out_ = true;
    g_cancellable_cancel(self->cancellable_);
    self->grace_timer_ = self->attach_timer(kCancelGrace, &Call::on_grace_over);
    return G_SOURCE_REMOVE;
  }

  static gboolean on_grace_over(gpointer data) {
    static_cast<Call*>(data)->given_up_ = true;
    return G_SOURCE_REMOVE;
  }

  milliseconds limit_;
  GMainContext* context_;
  GCancellable* cancellable_;
  GSource* limit_timer_ = nullptr;
  GSource* grace_timer_ = nullptr;
  bool timed_out_ = false;
  bool given_up_ = false;
};

TablePtr attributes_of(const CredentialItem& item) {
  TablePtr table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(table.get(), g_strdup("service"), g_strndup(item.service.data(), item.service.size()));
  g_hash_table_insert(table.get(), g_strdup("account"), g_strndup(item.account.data(), item.account.size()));
  return table;
}

Result<ObjectPtr<SecretService>, CredentialError> open_service(Call& call) {
  auto result = call.step([](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
    secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, cancellable, done, data);
  });
  if (!result) return call.failure(nullptr);
  GError* raw = nullptr;
  ObjectPtr<SecretService> service(secret_service_open_finish(result.get(), &raw));
  ErrorPtr error(raw);
  if (!service) return call.failure(error.get());
  return service;
}

class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(milliseconds time_limit) : time_limit_(time_limit) {}

  Result<std::optional<std::string>, CredentialError> read(const CredentialItem& item) override {
    Call call(time_limit_);
    auto service = open_service(call);
    if (!service) return service.error();
    TablePtr attributes = attributes_of(item);
    auto result = call.step([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
      secret_service_lookup(service->get(), &kItemSchema, attributes.get(), cancellable, done, data);
    });
    if (!result) return call.failure(nullptr);
    GError* raw = nullptr;
    ValuePtr value(secret_service_lookup_finish(service->get(), result.get(), &raw));
    ErrorPtr error(raw);
    if (error) return call.failure(error.get());
    if (!value) return std::optional<std::string>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::optional<std::string>(std::string(bytes, length));
  }

  Result<void, CredentialError> write(const CredentialItem& item, std::string_view secret) override {
    Call call(time_limit_);
    auto service = open_service(call);
    if (!service) return service.error();
    TablePtr attributes = attributes_of(item);
    ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    auto result = call.step([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
      // The default collection; the label is what keyring managers show.
      secret_service_store(service->get(), &kItemSchema, attributes.get(), nullptr, item.service.c_str(), value.get(),
                           cancellable, done, data);
    });
    if (!result) return call.failure(nullptr);
    GError* raw = nullptr;
    const bool stored = secret_service_store_finish(service->get(), result.get(), &raw);
    ErrorPtr error(raw);
    if (!stored) return call.failure(error.get());
    return {};
  }

  Result<bool, CredentialError> remove(const CredentialItem& item) override {
    Call call(time_limit_);
    auto service = open_service(call);
    if (!service) return service.error();
    TablePtr attributes = attributes_of(item);
    auto result = call.step([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
      secret_service_clear(service->get(), &kItemSchema, attributes.get(), cancellable, done, data);
    });
    if (!result) return call.failure(nullptr);
    GError* raw = nullptr;
    const bool removed = secret_service_clear_finish(service->get(), result.get(), &raw);
    ErrorPtr error(raw);
    // FALSE without an error: nothing matched.
    if (error) return call.failure(error.get());
    return removed;
  }

 private:
  milliseconds time_limit_;
};

}  // namespace

std::shared_ptr<CredentialStore> system_credential_store(milliseconds time_limit) {
  return std::make_shared<SecretServiceStore>(time_limit);
}

}  // namespace quillmor::platform
