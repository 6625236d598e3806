#pragma once
// One handler per command of the table, each in its own file: it decodes the page's arguments
// and the state objects in the table's key order, then answers at once or starts the command's
// task. The bodies they run live with the layer that owns the work.

#include "app/dispatch/dispatcher.h"

namespace quillmor::app::handlers {

// The vocabulary every handler speaks.
using dispatch::Invocation;
using dispatch::null_reply;
using dispatch::Refusal;
using dispatch::reply;
using dispatch::Reply;

void install_update(Invocation& call);
void check_update(Invocation& call);
void send_crash_report(Invocation& call);
void crash_report_files(Invocation& call);
void discard_crash_report(Invocation& call);
void play(Invocation& call);
void system_check(Invocation& call);
void cancel_install(Invocation& call);
void prepare_game(Invocation& call);
void api_request(Invocation& call);
void open_site(Invocation& call);
void sign_out(Invocation& call);
void cancel_sign_in(Invocation& call);
void sign_in(Invocation& call);
void restore_session(Invocation& call);
void set_download_limit(Invocation& call);
void pause_install(Invocation& call);

}  // namespace quillmor::app::handlers
