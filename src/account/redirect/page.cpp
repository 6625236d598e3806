#include "account/redirect/page.h"

#include <string_view>

namespace quillmor::account::redirect {
namespace {

struct Texts {
  std::string_view status;
  std::string_view english_title, english_text;
  std::string_view russian_title, russian_text;
};

Texts texts(CallbackPage page) {
  switch (page) {
    case CallbackPage::SignedIn:
      return {"200 OK", "Signed in", "Return to the launcher — you can close this tab.", "Вход выполнен",
              "Вернитесь в лаунчер — эту вкладку можно закрыть."};
    case CallbackPage::Cancelled:
      return {"200 OK", "Sign-in cancelled", "You can close this tab.", "Вход отменён", "Эту вкладку можно закрыть."};
    case CallbackPage::Failed:
      return {"200 OK", "Sign-in failed", "Return to the launcher and try again.", "Не удалось войти",
              "Вернитесь в лаунчер и попробуйте ещё раз."};
    case CallbackPage::InvalidLink:
      return {"400 Bad Request", "Invalid sign-in link", "Start signing in from the launcher again.",
              "Ссылка входа недействительна", "Начните вход из лаунчера заново."};
    case CallbackPage::NotFound: break;
  }
  return {"404 Not Found", {}, {}, {}, {}};
}

std::string html(std::string_view language, std::string_view title, std::string_view text) {
  std::string out = "<!doctype html><html lang=\"";
  out += language;
  out += "\"><meta charset=\"utf-8\"><title>Quillmor — ";
  out += title;
  out +=
      "</title><style>body{font:16px system-ui,sans-serif;max-width:32rem;margin:15vh auto;padding:0 1rem;"
      "color-scheme:light dark}</style><h1>";
  out += title;
  out += "</h1><p>";
  out += text;
  out += "</p></html>";
  return out;
}

}  // namespace

std::string answer(CallbackPage page, bool english) {
  const Texts t = texts(page);
  std::string body;
  if (page == CallbackPage::NotFound) {
    body = "Not found";
  } else if (english) {
    body = html("en", t.english_title, t.english_text);
  } else {
    body = html("ru", t.russian_title, t.russian_text);
  }
  std::string out = "HTTP/1.1 ";
  out += t.status;
  out += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  out += std::to_string(body.size());
  out +=
      "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nX-Content-Type-Options: nosniff\r\n"
      "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

async::Task<void> respond(async::asio::ip::tcp::socket& connection, CallbackPage page, bool english) {
  namespace asio = async::asio;
  const std::string bytes = answer(page, english);
  co_await asio::async_write(connection, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
  async::error_code ignored;
  connection.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

}  // namespace quillmor::account::redirect
