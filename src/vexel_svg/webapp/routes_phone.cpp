// The computer's controls of the phone link: the actions, the computer-side page and its forms,
// and the web page's "/api/phone". A phone never reaches them: the phone side's gate keeps them
// to the computer.
#include "nimbal_common/phone/computer_page.hpp"
#include "nimbal_common/phone/pages.hpp"
#include "vexel_svg/webapp/handler.hpp"
#include "vexel_svg/webapp/routes.hpp"

namespace vexel_svg::webapp {

using core::Json;

Json Handler::_phone_act(const std::string& act) {
  App& app = the_app();
  if (act == "on" || act == "off") app.phone_switch(act == "on");
  else if (act == "accept" || act == "reject") app.phone().answer(act == "accept");
  else if (act == "forget") app.phone().forget();
  return app.phone().status();
}

void Handler::_phone_page(const RouteCall& c) {
  // A wrong token sees what any unknown path sees.
  if (!token_ok(c.query)) return error(404, "Tidak ada.");
  App& app = the_app();
  send(200, nimbal_common::phone::computer_page(app.phone(), app.token()),
        "text/html; charset=utf-8",
        {{"Content-Security-Policy", nimbal_common::phone::PHONE_CSP}});
}

void Handler::_phone_form(const RouteCall&) {
  const ls::Query form = ls::parse_query(read_body(4096).value_or(""));
  ls::Query k;
  auto it = form.find("k");
  k["k"] = it == form.end() ? std::vector<std::string>{""} : it->second;
  if (!token_ok(k)) return error(403, "Sesi tidak dikenal.");
  _phone_act(first_of(form, "act"));
  send_plain(303, {{"Location", "/demo?k=" + the_app().token()}, {"Content-Length", "0"}});
}

void Handler::get_phone(const RouteCall&) {
  Json out = Json::object();
  out["ok"] = true;
  const Json status = the_app().phone().status();
  for (const auto& [k, v] : status.items()) out[k] = v;
  json(out);
}

void Handler::post_phone(const RouteCall&) {
  const Json body = json_body();
  const Json status = _phone_act(request_text(body.contains("act") ? body["act"] : Json()));
  Json out = Json::object();
  out["ok"] = status.value("error", "").empty();
  for (const auto& [key, v] : status.items()) out[key] = v;
  json(out);
}

}  // namespace vexel_svg::webapp
