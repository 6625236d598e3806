/*
 * Builds the command dispatcher from a fixed table that pairs each command name with its handler
 * function. rows() exposes the same static array that the constructor hands to the dispatcher.
 */
#include "app/command_table.h"

#include <array>

#include "app/handlers/handlers.h"

namespace quillmor::app {
namespace {

// The count 17 must be raised with each new row, because more initializers than elements does not
// compile.
constexpr std::array<dispatch::Dispatcher::Row, 17> kRows{{
    {"install_update", &handlers::install_update},
    {"check_update", &handlers::check_update},
    {"send_crash_report", &handlers::send_crash_report},
    {"crash_report_files", &handlers::crash_report_files},
    {"discard_crash_report", &handlers::discard_crash_report},
    {"play", &handlers::play},
    {"system_check", &handlers::system_check},
    {"cancel_install", &handlers::cancel_install},
    {"prepare_game", &handlers::prepare_game},
    {"api_request", &handlers::api_request},
    {"open_site", &handlers::open_site},
    {"sign_out", &handlers::sign_out},
    {"cancel_sign_in", &handlers::cancel_sign_in},
    {"sign_in", &handlers::sign_in},
    {"restore_session", &handlers::restore_session},
    {"set_download_limit", &handlers::set_download_limit},
    {"pause_install", &handlers::pause_install},
}};

}  // namespace

CommandTable::CommandTable(platform::AppHandle& app, const dispatch::Registry& registry, async::Runtime& runtime)
    : dispatcher_(rows(), app, registry, runtime) {}

// The span views static storage, so it stays valid for the whole program, including during
// construction.
std::span<const dispatch::Dispatcher::Row> CommandTable::rows() { return kRows; }

}  // namespace quillmor::app
