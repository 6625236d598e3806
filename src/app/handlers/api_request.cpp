#include "app/handlers/handlers.h"

#include <memory>
#include <utility>

#include "account/session.h"
#include "app/commands/api_request.h"

namespace quillmor::app::handlers {
namespace {

async::Task<Reply> api_request_task(commands::ApiRequest request, std::shared_ptr<account::Session> session) {
  co_return reply(co_await commands::api_request(*session, std::move(request)));
}

}  // namespace

void api_request(Invocation& call) {
  auto request = call.args().object_or_array("request");
  auto session = call.state<account::Session>();
  if (!call.decoded(request, session)) return;
  // A request record that does not read is the arguments' fault: refused before the body runs.
  auto record = commands::ApiRequest::from_json(*request);
  if (!record) return call.refuse(Refusal{record.error().message});
  call.task(&api_request_task, std::move(*record), *session);
}

}  // namespace quillmor::app::handlers
